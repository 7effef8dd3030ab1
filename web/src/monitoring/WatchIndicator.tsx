/** The header's watch pill. Placeholder: shows nothing yet. */
export function WatchIndicator() {
  return null;
}

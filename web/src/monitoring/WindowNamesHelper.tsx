/** The page of the "window-names" helper window. Placeholder. */
export function WindowNamesHelper() {
  return <main className="h-full bg-surface-raised p-4 text-sm text-text-primary">Corvane</main>;
}

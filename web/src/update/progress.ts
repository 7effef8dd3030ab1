import type { UpdateProgress } from "./updateHost";

/** The whole percentage of the download, at most 100; none without a length. */
export function progressPercentage(progress: UpdateProgress | null): number | null {
  if (!progress || !progress.total) return null;
  return Math.min(100, Math.round((100 * progress.received) / progress.total));
}

/** The line below the progress bar. */
export function progressLine(percentage: number | null): string {
  if (percentage === null) return "Preparing…";
  if (percentage >= 100) return "Installing…";
  return `Downloading… ${percentage}%`;
}

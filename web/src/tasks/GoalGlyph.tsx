import { CircleCheck, CircleDashed, CirclePause } from "lucide-react";
import type { ColoredGoal } from "./records";

const SIZE = 14;
const RADIUS = 5;
export const RING_CIRCUMFERENCE = 2 * Math.PI * RADIUS;

/** The share done, 0 without progress or tasks. */
export function shareDone(progress?: { done: number; total: number }): number {
  return progress && progress.total > 0 ? progress.done / progress.total : 0;
}

/**
 * A goal's 14-pixel mark: a dashed circle for no goal, a check or a pause for
 * a completed or paused goal, and a progress ring for an active one.
 */
export function GoalGlyph({ goal, progress }: { goal: ColoredGoal | null; progress?: { done: number; total: number } }) {
  if (!goal) return <CircleDashed size={SIZE} className="shrink-0 text-text-secondary" aria-hidden="true" />;
  const ink = goal.color.ink;
  if (goal.status === "completed") return <CircleCheck size={SIZE} className="shrink-0" style={{ color: ink }} aria-hidden="true" />;
  if (goal.status === "paused") return <CirclePause size={SIZE} className="shrink-0" style={{ color: ink }} aria-hidden="true" />;
  const share = shareDone(progress);
  const center = SIZE / 2;
  return (
    <svg width={SIZE} height={SIZE} viewBox={`0 0 ${SIZE} ${SIZE}`} className="shrink-0" aria-hidden="true">
      <circle cx={center} cy={center} r={RADIUS} fill="none" stroke={ink} strokeWidth={2} strokeOpacity={0.3} />
      {share > 0 && (
        // Starts at the top and runs clockwise: the circle's path starts at
        // three o'clock, so turn it back a quarter.
        <circle
          data-arc
          cx={center}
          cy={center}
          r={RADIUS}
          fill="none"
          stroke={ink}
          strokeWidth={2}
          strokeLinecap="round"
          strokeDasharray={RING_CIRCUMFERENCE}
          strokeDashoffset={RING_CIRCUMFERENCE * (1 - share)}
          transform={`rotate(-90 ${center} ${center})`}
        />
      )}
    </svg>
  );
}

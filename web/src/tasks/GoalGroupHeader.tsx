import { GoalGlyph } from "./GoalGlyph";
import type { ColoredGoal } from "./records";

/** The head of a goal's group in a column: a button that narrows the board to the goal. */
export function GoalGroupHeader({
  goal,
  progress,
  count,
  onFocusGoal,
}: {
  goal: ColoredGoal | null;
  progress: { done: number; total: number } | undefined;
  count: number;
  onFocusGoal: (goalId: string) => void;
}) {
  if (!goal) {
    return (
      <div className="flex w-full items-center gap-1.5 px-1 text-xs text-text-secondary">
        <GoalGlyph goal={null} />
        <span className="flex-1">No goal</span>
        <span>{count}</span>
      </div>
    );
  }
  return (
    <button
      type="button"
      title={`Show only ${goal.title}`}
      onClick={() => onFocusGoal(goal.id)}
      className="group/header flex w-full items-center gap-1.5 px-1 text-left text-xs font-medium text-text-primary"
    >
      <GoalGlyph goal={goal} progress={progress} />
      <span className="flex-1 truncate group-hover/header:underline">{goal.title}</span>
      {/* In the primary colour: secondary text is too faint on every goal fill. */}
      <span className="font-normal text-text-primary">{count}</span>
    </button>
  );
}

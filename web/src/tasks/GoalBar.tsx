import { memo, useState, type CSSProperties } from "react";
import { GoalGlyph } from "./GoalGlyph";
import type { ColoredGoal, GoalProgress } from "./records";

/** A goal's pill: its glyph, title and count; pressed while the board is narrowed to it. */
function GoalChip({
  goal,
  progress,
  focused,
  onClick,
}: {
  goal: ColoredGoal;
  progress: { done: number; total: number } | undefined;
  focused: boolean;
  onClick: () => void;
}) {
  const colors = { background: goal.color.fill, "--goal-ink": goal.color.ink } as CSSProperties;
  return (
    <button
      type="button"
      title={goal.title}
      aria-pressed={focused}
      onClick={onClick}
      style={colors}
      className={`flex max-w-[15rem] shrink-0 items-center gap-1.5 rounded-full border px-2.5 py-1 text-xs ${
        focused ? "border-[var(--goal-ink)] ring-1 ring-[var(--goal-ink)]" : "border-transparent hover:border-[var(--goal-ink)]"
      }`}
    >
      <GoalGlyph goal={goal} progress={progress} />
      <span className="truncate font-medium text-text-primary">{goal.title}</span>
      {progress && (
        <span className="font-normal text-text-primary/70">
          {progress.done}/{progress.total}
        </span>
      )}
    </button>
  );
}

/**
 * The row of goal chips at the top of the board; completed goals hidden at
 * first. Memoised: the board draws itself again at each step of a drag.
 */
export const GoalBar = memo(function GoalBar({
  goals,
  progress,
  focusedId,
  onFocus,
}: {
  goals: ColoredGoal[];
  progress: GoalProgress;
  focusedId: string | null;
  onFocus: (goalId: string | null) => void;
}) {
  const [showCompleted, setShowCompleted] = useState(false);
  const completedCount = goals.filter((goal) => goal.status === "completed").length;
  const chips = goals.filter((goal) => showCompleted || goal.status !== "completed" || goal.id === focusedId);
  return (
    <div data-tour="goals" className="flex items-center gap-2 overflow-x-auto py-1 md:flex-wrap md:overflow-x-visible">
      <span className="shrink-0 text-xs font-semibold text-text-secondary">Goals</span>
      {goals.length === 0 && <span className="text-xs text-text-secondary">None yet. Tasks group under the goal they serve.</span>}
      {chips.map((goal) => (
        <GoalChip
          key={goal.id}
          goal={goal}
          progress={progress.get(goal.id)}
          focused={goal.id === focusedId}
          onClick={() => onFocus(goal.id === focusedId ? null : goal.id)}
        />
      ))}
      {completedCount > 0 && (
        <button
          type="button"
          onClick={() => setShowCompleted((shown) => !shown)}
          className="shrink-0 rounded px-1.5 py-0.5 text-xs text-text-secondary hover:bg-black/5 hover:text-text-primary"
        >
          {showCompleted ? "Hide completed" : `${completedCount} completed`}
        </button>
      )}
    </div>
  );
});

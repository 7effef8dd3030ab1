import { Pencil, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { focusIsLostWith } from "../ui/ReturnsFocus";
import { SegmentedControl } from "../ui/SegmentedControl";
import { isPastDate, shortMonthDay } from "./dates";
import { GoalForm } from "./GoalForm";
import { GoalGlyph } from "./GoalGlyph";
import { iconButton } from "./formStyles";
import { useDeleteGoal, useUpdateGoal } from "./mutations";
import { goalStatusOptions, type ColoredGoal } from "./records";

type Progress = { done: number; total: number } | undefined;

function progressLine(progress: Progress): string {
  if (!progress) return "No tasks yet";
  return `${progress.done} of ${progress.total} task${progress.total === 1 ? "" : "s"} done`;
}

/** The card of the focused goal: its progress, status, and edit, delete and close buttons. */
export function GoalCard({ goal, progress, onClose }: { goal: ColoredGoal; progress: Progress; onClose: () => void }) {
  const [editing, setEditing] = useState(false);
  const [deleteArmed, setDeleteArmed] = useState(false);
  const updateGoal = useUpdateGoal();
  const deleteGoal = useDeleteGoal();

  // The form takes the card's place, "Edit goal" with it: closed while it
  // held the focus (or had let it fall to the page), the form hands the focus
  // to that button once the card is back.
  const formHolder = useRef<HTMLDivElement>(null);
  const editButton = useRef<HTMLButtonElement>(null);
  const [focusEditButton, setFocusEditButton] = useState(false);
  useEffect(() => {
    if (!focusEditButton) return;
    editButton.current?.focus();
    setFocusEditButton(false);
  }, [focusEditButton]);
  const closeForm = () => {
    setFocusEditButton(focusIsLostWith(formHolder.current));
    setEditing(false);
  };

  if (editing) {
    return (
      <div ref={formHolder}>
        <GoalForm goal={goal} onClose={closeForm} />
      </div>
    );
  }

  const overdue = isPastDate(goal.target_date) && goal.status !== "completed";
  // Empty for a target date that cannot be read: the line then names none.
  const targetLabel = shortMonthDay(goal.target_date);
  const deleteClicked = () => {
    if (deleteArmed) deleteGoal.mutate(goal.id);
    else setDeleteArmed(true);
  };

  return (
    <section aria-label={goal.title} className="relative overflow-hidden rounded-lg border border-border bg-surface-raised py-3 pr-3 pl-4">
      <span className="absolute inset-y-0 left-0 w-1" style={{ background: goal.color.ink }} aria-hidden="true" />
      <div className="flex items-start gap-2">
        <h3 className="flex min-w-0 flex-1 items-center gap-1.5 text-sm font-semibold text-text-primary">
          <GoalGlyph goal={goal} progress={progress} />
          <span className="truncate">{goal.title}</span>
        </h3>
        <div className="flex shrink-0 items-center gap-0.5">
          <button
            ref={editButton}
            type="button"
            title="Edit goal"
            aria-label="Edit goal"
            onClick={() => setEditing(true)}
            className={iconButton}
          >
            <Pencil size={14} aria-hidden="true" />
          </button>
          <button
            type="button"
            title="Delete goal. Its tasks are kept."
            aria-label="Delete goal. Its tasks are kept."
            onClick={deleteClicked}
            onBlur={() => setDeleteArmed(false)}
            className={deleteArmed ? "flex items-center gap-1 rounded bg-danger/10 p-1 text-xs text-danger" : iconButton}
          >
            <Trash2 size={14} aria-hidden="true" />
            {deleteArmed && "Delete goal?"}
          </button>
          <button type="button" title="Show all tasks" aria-label="Show all tasks" onClick={onClose} className={iconButton}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      </div>
      {goal.description && <p className="mt-1 text-sm text-text-secondary">{goal.description}</p>}
      <p className="mt-1 text-xs text-text-secondary">
        {progressLine(progress)}
        {targetLabel && (
          <>
            {" · "}
            <span className={overdue ? "text-danger" : undefined}>Due {targetLabel}</span>
          </>
        )}
      </p>
      <div className="mt-2">
        <SegmentedControl options={goalStatusOptions} selected={goal.status} onChange={(status) => updateGoal.mutate({ id: goal.id, status })} />
      </div>
    </section>
  );
}

import type { FormEvent } from "react";
import type { DuplicateDetail } from "../api/errors";
import { DuplicateNotice } from "./DuplicateNotice";
import { accentButton, fieldClass, panelClass, plainButton } from "./formStyles";
import { editorPriorities, type ColoredGoal, type TaskPriority } from "./records";

/** What the new-task form holds; it stays from one opening to the next until a create succeeds. */
export interface TaskDraft {
  title: string;
  description: string;
  priority: TaskPriority;
  /** "" for no goal. */
  goalId: string;
  dueDate: string;
}

export const emptyDraft: TaskDraft = { title: "", description: "", priority: "medium", goalId: "", dueDate: "" };

export function NewTaskForm({
  draft,
  onDraftChange,
  goals,
  duplicate,
  creating,
  failed,
  onCreate,
  onCancel,
  onShowExisting,
}: {
  draft: TaskDraft;
  onDraftChange: (draft: TaskDraft) => void;
  /** Every goal, completed ones too, in display order. */
  goals: ColoredGoal[];
  duplicate: DuplicateDetail | null;
  creating: boolean;
  failed: boolean;
  onCreate: (force: boolean) => void;
  onCancel: () => void;
  onShowExisting: () => void;
}) {
  const set = <K extends keyof TaskDraft>(key: K, value: TaskDraft[K]) => onDraftChange({ ...draft, [key]: value });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onCreate(false);
  };
  return (
    <form onSubmit={submit} className={`${panelClass} space-y-2`}>
      <input
        autoFocus
        required
        aria-label="Task title"
        placeholder="Task title"
        value={draft.title}
        onChange={(event) => set("title", event.target.value)}
        className={fieldClass}
      />
      <input
        aria-label="Description"
        placeholder="Description (optional)"
        value={draft.description}
        onChange={(event) => set("description", event.target.value)}
        className={fieldClass}
      />
      <div className="flex flex-wrap gap-2">
        <select
          aria-label="Priority"
          value={draft.priority}
          onChange={(event) => set("priority", event.target.value as TaskPriority)}
          className={`${fieldClass} w-auto`}
        >
          {editorPriorities.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        <select
          aria-label="Goal"
          value={draft.goalId}
          onChange={(event) => set("goalId", event.target.value)}
          className={`${fieldClass} w-auto min-w-0 flex-1`}
        >
          <option value="">No goal</option>
          {goals.map((goal) => (
            <option key={goal.id} value={goal.id}>
              {goal.title}
            </option>
          ))}
        </select>
        <input
          type="date"
          aria-label="Due date"
          value={draft.dueDate}
          onChange={(event) => set("dueDate", event.target.value)}
          className={`${fieldClass} w-auto`}
        />
      </div>
      {duplicate && (
        <DuplicateNotice
          detail={duplicate}
          kind="task"
          busy={creating}
          onShowExisting={onShowExisting}
          onCreateAnyway={() => onCreate(true)}
        />
      )}
      {failed && !duplicate && <p className="text-xs text-danger">Couldn't create the task. Please try again.</p>}
      <div className="flex justify-end gap-2">
        <button type="button" onClick={onCancel} className={plainButton}>
          Cancel
        </button>
        <button type="submit" disabled={creating} className={accentButton}>
          {creating ? "Creating..." : "Create"}
        </button>
      </div>
    </form>
  );
}

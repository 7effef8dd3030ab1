import type { FormEvent } from "react";
import type { DuplicateDetail } from "../api/errors";
import { CancelSubmit } from "../ui/FormSubmit";
import { closeOnEscape } from "../ui/closeOnEscape";
import { SelectField } from "../ui/SelectField";
import { TextField } from "../ui/TextField";
import { DuplicateNotice } from "./DuplicateNotice";
import { panelClass } from "./formStyles";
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
    <form onSubmit={submit} onKeyDown={closeOnEscape(onCancel)} className={`${panelClass} space-y-2`}>
      <TextField
        look="inline"
        autoFocus
        required
        label="Task title"
        placeholder="Task title"
        value={draft.title}
        onChange={(title) => set("title", title)}
      />
      <TextField
        look="inline"
        label="Description"
        placeholder="Description (optional)"
        value={draft.description}
        onChange={(description) => set("description", description)}
      />
      <div className="flex flex-wrap gap-2">
        <SelectField
          label="Priority"
          value={draft.priority}
          onChange={(priority) => set("priority", priority)}
          options={editorPriorities}
          className="w-auto"
        />
        <SelectField
          label="Goal"
          value={draft.goalId}
          onChange={(goalId) => set("goalId", goalId)}
          options={[{ value: "", label: "No goal" }, ...goals.map((goal) => ({ value: goal.id, label: goal.title }))]}
          className="w-auto min-w-0 flex-1"
        />
        <TextField
          look="inline"
          type="date"
          label="Due date"
          value={draft.dueDate}
          onChange={(dueDate) => set("dueDate", dueDate)}
          className="w-auto"
        />
      </div>
      {duplicate && (
        <DuplicateNotice detail={duplicate} kind="task" busy={creating} onShowExisting={onShowExisting} onCreateAnyway={() => onCreate(true)} />
      )}
      {failed && !duplicate && <p className="text-xs text-danger">Couldn't create the task. Please try again.</p>}
      <div className="flex justify-end gap-2">
        <CancelSubmit label="Create" busyLabel="Creating..." busy={creating} onCancel={onCancel} />
      </div>
    </form>
  );
}

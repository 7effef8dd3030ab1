import { Trash2, X } from "lucide-react";
import { useContext, useEffect, useRef, useState, type FormEvent, type RefObject } from "react";
import { createPortal } from "react-dom";
import { CancelSubmit } from "../ui/FormSubmit";
import { SegmentedControl } from "../ui/SegmentedControl";
import { TextField } from "../ui/TextField";
import { toDateInputValue } from "./dates";
import { fieldClass, iconButton } from "./formStyles";
import { CardFocusContext } from "./moveFocus";
import { useDeleteTask, useUpdateTask } from "./mutations";
import { editorPriorities, statusLabels, type ColoredGoal, type Task, type TaskStatus } from "./records";

const editorStatuses = Object.entries(statusLabels) as Array<[Exclude<TaskStatus, "dropped">, string]>;
const labelClass = "block text-xs font-medium text-text-secondary";

/**
 * While the dialog is open the app behind it takes neither focus nor clicks,
 * Escape closes it, and on closing the focus goes back where it was; when
 * that is gone (the card moved to another column, or was deleted), to where
 * the board says the card went.
 */
function useModal(onClose: () => void, firstField: RefObject<HTMLInputElement | null>, restoreCardFocus: () => void) {
  // Read while rendering, before the dialog takes the focus.
  const [returnFocus] = useState(() => document.activeElement);
  const latestOnClose = useRef(onClose);
  useEffect(() => {
    latestOnClose.current = onClose;
  });
  useEffect(() => {
    const root = document.getElementById("root");
    root?.setAttribute("inert", "");
    firstField.current?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") latestOnClose.current();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      root?.removeAttribute("inert");
      if (returnFocus instanceof HTMLElement && returnFocus.isConnected) returnFocus.focus();
      else restoreCardFocus();
    };
  }, [firstField, returnFocus, restoreCardFocus]);
}

/** Goals offered for a task: those not completed, and the task's own goal in any case. */
function offeredGoals(goals: ColoredGoal[], task: Task): ColoredGoal[] {
  return goals.filter((goal) => goal.status !== "completed" || goal.id === task.goal_id);
}

/** The modal dialog in which every field of a task can be changed, and the task deleted. */
export function TaskEditor({ task, goals, onClose }: { task: Task; goals: ColoredGoal[]; onClose: () => void }) {
  const startDue = toDateInputValue(task.due_date);
  const [title, setTitle] = useState(task.title);
  const [description, setDescription] = useState(task.description ?? "");
  const [status, setStatus] = useState<TaskStatus>(task.status);
  const [priority, setPriority] = useState(task.priority);
  const [goalId, setGoalId] = useState(goals.some((goal) => goal.id === task.goal_id) ? task.goal_id! : "");
  const [dueDate, setDueDate] = useState(startDue);
  const [deleteArmed, setDeleteArmed] = useState(false);
  const [failure, setFailure] = useState<"save" | "delete" | null>(null);
  const updateTask = useUpdateTask();
  const deleteTask = useDeleteTask();
  const busy = updateTask.isPending || deleteTask.isPending;
  const titleField = useRef<HTMLInputElement>(null);
  const cardFocus = useContext(CardFocusContext);
  useModal(onClose, titleField, cardFocus.restore);

  const save = (event: FormEvent) => {
    event.preventDefault();
    const trimmedTitle = title.trim();
    if (!trimmedTitle) return;
    setFailure(null);
    // A new status draws the card in another column: the focus goes back to it there.
    if (status !== task.status) cardFocus.followMove(task.id, "edit");
    updateTask.mutate(
      {
        id: task.id,
        title: trimmedTitle,
        description: description.trim() || null,
        status,
        priority,
        goal_id: goalId || null,
        ...(dueDate !== startDue && { due_date: dueDate || null }),
      },
      { onSuccess: onClose, onError: () => setFailure("save") },
    );
  };

  const deleteClicked = () => {
    if (!deleteArmed) {
      setDeleteArmed(true);
      return;
    }
    setFailure(null);
    cardFocus.followLeave(task.id);
    deleteTask.mutate(task.id, { onSuccess: onClose, onError: () => setFailure("delete") });
  };

  return createPortal(
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4">
      <div className="absolute inset-0 bg-black/45 motion-safe:animate-tour-fade" onClick={onClose} aria-hidden="true" />
      <form
        role="dialog"
        aria-modal="true"
        aria-labelledby="task-editor-heading"
        onSubmit={save}
        className="relative max-h-full w-[30rem] max-w-full space-y-3 overflow-y-auto rounded-xl border border-border bg-surface-raised p-4 shadow-2xl motion-safe:animate-tour-in"
      >
        <div className="flex items-center justify-between">
          <h2 id="task-editor-heading" className="text-xs font-medium text-text-secondary">
            Edit task
          </h2>
          <button type="button" aria-label="Close" title="Close without saving" onClick={onClose} className={iconButton}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        <TextField
          look="inline"
          inputRef={titleField}
          required
          label="Title"
          placeholder="Task title"
          value={title}
          onChange={setTitle}
          className="text-base font-semibold"
        />
        <textarea
          rows={4}
          aria-label="Description"
          placeholder="Description (optional)"
          value={description}
          onChange={(event) => setDescription(event.target.value)}
          className={`${fieldClass} resize-none`}
        />
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          <label className={labelClass}>
            Status
            <select value={status} onChange={(event) => setStatus(event.target.value as TaskStatus)} className={`${fieldClass} mt-1`}>
              {editorStatuses.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          <div>
            <span id="task-editor-priority" className={labelClass}>
              Priority
            </span>
            <div role="group" aria-labelledby="task-editor-priority" className="mt-2">
              <SegmentedControl options={editorPriorities} selected={priority} onChange={setPriority} />
            </div>
          </div>
          <label className={labelClass}>
            Goal
            <select value={goalId} onChange={(event) => setGoalId(event.target.value)} className={`${fieldClass} mt-1`}>
              <option value="">No goal</option>
              {offeredGoals(goals, task).map((goal) => (
                <option key={goal.id} value={goal.id}>
                  {goal.title}
                </option>
              ))}
            </select>
          </label>
          <label className={labelClass}>
            Due date
            <input type="date" value={dueDate} onChange={(event) => setDueDate(event.target.value)} className={`${fieldClass} mt-1`} />
          </label>
        </div>
        {failure && (
          <p className="text-xs text-danger">
            {failure === "delete" ? "Couldn't delete the task. Please try again." : "Couldn't save the task. Please try again."}
          </p>
        )}
        <div className="flex items-center justify-between border-t border-border pt-3">
          <button
            type="button"
            disabled={busy}
            onClick={deleteClicked}
            onBlur={() => setDeleteArmed(false)}
            className={`inline-flex items-center gap-1 rounded-md px-2 py-1.5 text-xs font-medium disabled:opacity-50 ${
              deleteArmed ? "bg-danger/10 text-danger" : "text-text-secondary hover:bg-black/5 hover:text-text-primary"
            }`}
          >
            <Trash2 size={13} aria-hidden="true" />
            {deleteArmed ? "Delete task?" : "Delete"}
          </button>
          <div className="flex gap-2">
            <CancelSubmit label="Save" busyLabel="Saving..." busy={updateTask.isPending} disabled={busy} onCancel={onClose} />
          </div>
        </div>
      </form>
    </div>,
    document.body,
  );
}

import { useState, type FormEvent } from "react";
import { duplicateDetail, type DuplicateDetail } from "../api/errors";
import { closeOnEscape } from "../ui/closeOnEscape";
import { CancelSubmit } from "../ui/FormSubmit";
import { TextField } from "../ui/TextField";
import { toDateInputValue } from "./dates";
import { DuplicateNotice } from "./DuplicateNotice";
import { panelClass } from "./formStyles";
import { useCreateGoal, useUpdateGoal } from "./mutations";
import type { Goal } from "./records";

/** Creates a goal, or edits `goal` when one is given. */
export function GoalForm({ goal, onClose, onShowExisting }: { goal?: Goal; onClose: () => void; onShowExisting?: (goalId: string) => void }) {
  const startDate = toDateInputValue(goal?.target_date);
  const [title, setTitle] = useState(goal?.title ?? "");
  const [description, setDescription] = useState(goal?.description ?? "");
  const [targetDate, setTargetDate] = useState(startDate);
  const [duplicate, setDuplicate] = useState<DuplicateDetail | null>(null);
  const create = useCreateGoal();
  const update = useUpdateGoal();
  const busy = create.isPending || update.isPending;
  const editing = goal !== undefined;

  const save = (force: boolean) => {
    const trimmedTitle = title.trim();
    if (!trimmedTitle) return;
    const trimmedDescription = description.trim();
    if (editing) {
      update.mutate(
        {
          id: goal.id,
          title: trimmedTitle,
          description: trimmedDescription || null,
          ...(targetDate !== startDate && { target_date: targetDate || null }),
        },
        { onSuccess: onClose },
      );
      return;
    }
    create.mutate(
      {
        title: trimmedTitle,
        description: trimmedDescription || undefined,
        target_date: targetDate || undefined,
        force,
      },
      { onSuccess: onClose, onError: (failure) => setDuplicate(duplicateDetail(failure)) },
    );
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    save(false);
  };

  const showExisting = () => {
    const first = duplicate?.existing[0];
    if (first) onShowExisting?.(first.id);
    onClose();
  };

  const failed = (editing ? update.isError : create.isError) && duplicate === null;
  return (
    <form onSubmit={submit} onKeyDown={closeOnEscape(onClose)} className={`${panelClass} space-y-2`}>
      <TextField look="inline" autoFocus required label="Goal title" placeholder="Goal title" value={title} onChange={setTitle} />
      <TextField look="inline" label="Description" placeholder="Description (optional)" value={description} onChange={setDescription} />
      <TextField look="inline" type="date" label="Target date" value={targetDate} onChange={setTargetDate} className="w-auto" />
      {duplicate && (
        <DuplicateNotice detail={duplicate} kind="goal" busy={busy} onShowExisting={showExisting} onCreateAnyway={() => save(true)} />
      )}
      {failed && (
        <p className="text-xs text-danger">
          {editing ? "Couldn't save the goal. Please try again." : "Couldn't create the goal. Please try again."}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <CancelSubmit label={editing ? "Save" : "Create"} busyLabel={editing ? "Saving..." : "Creating..."} busy={busy} onCancel={onClose} />
      </div>
    </form>
  );
}

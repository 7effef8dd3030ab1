import { useState } from "react";
import { duplicateDetail, type DuplicateDetail } from "../api/errors";
import { useCreateTask } from "./mutations";
import { emptyDraft, type TaskDraft } from "./NewTaskForm";

/** The new-task form's fields, its duplicate warning and the create itself. */
export function useNewTask(onCreated: () => void) {
  const [draft, setDraft] = useState<TaskDraft>(emptyDraft);
  const [duplicate, setDuplicate] = useState<DuplicateDetail | null>(null);
  const createTask = useCreateTask();

  const create = (force: boolean) => {
    const title = draft.title.trim();
    if (!title) return;
    createTask.mutate(
      {
        title,
        description: draft.description.trim() || undefined,
        priority: draft.priority,
        goal_id: draft.goalId || undefined,
        due_date: draft.dueDate || undefined,
        force,
      },
      {
        onSuccess: () => {
          setDraft(emptyDraft);
          setDuplicate(null);
          onCreated();
        },
        onError: (failure) => setDuplicate(duplicateDetail(failure)),
      },
    );
  };

  return {
    draft,
    setDraft,
    duplicate,
    dropDuplicate: () => setDuplicate(null),
    create,
    creating: createTask.isPending,
    failed: createTask.isError,
  };
}

import { memo, type PointerEvent } from "react";
import { TaskCard } from "./TaskCard";
import type { ColoredGoal, Task } from "./records";

export type GrabTask = (task: Task, event: PointerEvent<HTMLElement>) => void;

/**
 * A card on the board. Kept apart so that a column drawn again during a drag
 * leaves every card whose props did not change as it was.
 */
export const BoardCard = memo(function BoardCard({
  task,
  goals,
  showGoal,
  lifted,
  editing,
  onEditTask,
  onGrabTask,
}: {
  task: Task;
  goals: ColoredGoal[];
  showGoal: boolean;
  lifted: boolean;
  editing: boolean;
  onEditTask: (taskId: string) => void;
  onGrabTask: GrabTask;
}) {
  return (
    <TaskCard
      task={task}
      goals={goals}
      showGoal={showGoal}
      lifted={lifted}
      keepActions={editing}
      onEdit={() => onEditTask(task.id)}
      onGrab={(event) => onGrabTask(task, event)}
    />
  );
});

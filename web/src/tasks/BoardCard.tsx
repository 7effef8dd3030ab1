import { memo, type PointerEvent } from "react";
import { useIsLifted, type LiftedCard } from "./liftedCard";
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
  alwaysDrawn = false,
  onEditTask,
  onGrabTask,
}: {
  task: Task;
  goals: ColoredGoal[];
  showGoal: boolean;
  /** Which card is being dragged; read here so that only this card is drawn again. */
  lifted: LiftedCard;
  editing: boolean;
  alwaysDrawn?: boolean;
  onEditTask: (taskId: string) => void;
  onGrabTask: GrabTask;
}) {
  const isLifted = useIsLifted(lifted, task.id);
  return (
    <TaskCard
      task={task}
      goals={goals}
      showGoal={showGoal}
      lifted={isLifted}
      keepActions={editing}
      alwaysDrawn={alwaysDrawn}
      onEdit={() => onEditTask(task.id)}
      onGrab={(event) => onGrabTask(task, event)}
    />
  );
});

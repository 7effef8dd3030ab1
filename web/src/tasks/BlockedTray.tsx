import { ChevronDown, ChevronRight, CirclePause } from "lucide-react";
import { BoardCard, type GrabTask } from "./BoardCard";
import { countPill } from "./formStyles";
import type { LiftedCard } from "./liftedCard";
import type { ColoredGoal, Task } from "./records";
import { dropHighlight, type DragState } from "./useTaskDrag";

/** The tray of blocked tasks below the columns; also a drop target for "blocked". */
export function BlockedTray({
  tasks,
  goals,
  open,
  onToggle,
  showGoal,
  drag,
  lifted,
  onEditTask,
  editedTaskId,
  onGrabTask,
}: {
  tasks: Task[];
  goals: ColoredGoal[];
  open: boolean;
  onToggle: () => void;
  showGoal: boolean;
  drag: DragState | null;
  lifted: LiftedCard;
  onEditTask: (taskId: string) => void;
  editedTaskId: string | null;
  onGrabTask: GrabTask;
}) {
  const highlight = drag?.over === "blocked" ? dropHighlight : "";
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <div className="mt-4 border-t border-border pt-3">
      <div data-drop-status="blocked" className={`rounded-lg p-1 ${highlight}`}>
        <button
          type="button"
          aria-expanded={open}
          // Takes the focus of a card moved here by the keyboard while the tray is closed.
          data-tray-toggle
          onClick={onToggle}
          className="flex items-center gap-1.5 rounded px-1 py-0.5 text-xs font-semibold text-text-secondary hover:bg-black/5 hover:text-text-primary"
        >
          <Chevron size={14} aria-hidden="true" />
          <CirclePause size={14} aria-hidden="true" />
          Blocked
          <span className={countPill}>{tasks.length}</span>
        </button>
      </div>
      {open && (
        <div data-drop-status="blocked" className={`mt-2 grid grid-cols-1 gap-2 rounded-lg p-1 sm:grid-cols-2 xl:grid-cols-3 ${highlight}`}>
          {tasks.map((task) => (
            <BoardCard
              key={task.id}
              task={task}
              goals={goals}
              showGoal={showGoal}
              lifted={lifted}
              editing={editedTaskId === task.id}
              onEditTask={onEditTask}
              onGrabTask={onGrabTask}
            />
          ))}
        </div>
      )}
    </div>
  );
}

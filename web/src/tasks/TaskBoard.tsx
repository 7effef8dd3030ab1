import { Plus } from "lucide-react";
import { useCallback, useMemo, useRef, useState } from "react";
import { ReturnsFocus } from "../ui/ReturnsFocus";
import { BlockedTray } from "./BlockedTray";
import { BoardColumn, type ColumnStatus } from "./BoardColumn";
import { accentButton } from "./formStyles";
import { GoalBar } from "./GoalBar";
import { GoalCard } from "./GoalCard";
import { goalsWithColors } from "./goalColors";
import { GoalForm } from "./GoalForm";
import { goalProgress } from "./grouping";
import { CardFocusContext, useCardFocus } from "./moveFocus";
import { useUpdateTask } from "./mutations";
import { NewTaskForm } from "./NewTaskForm";
import { useGoals, useTasks } from "./queries";
import type { Goal, Task, TaskStatus } from "./records";
import { TaskEditor } from "./TaskEditor";
import { useNewTask } from "./useNewTask";
import { useTaskDrag } from "./useTaskDrag";

const columns: ColumnStatus[] = ["pending", "in_progress", "done"];
const noTasks: Task[] = [];
const noGoals: Goal[] = [];

type ShownStatus = ColumnStatus | "blocked";
const shownStatuses: ReadonlySet<string> = new Set<ShownStatus>(["pending", "in_progress", "done", "blocked"]);

/**
 * The shown tasks split by status, each in the list's order; other statuses
 * appear nowhere. Only the board's own statuses index the split: a status
 * such as "toString" names an inherited member of any plain object.
 */
function splitByStatus(tasks: Task[]) {
  const split: Record<ShownStatus, Task[]> = { pending: [], in_progress: [], done: [], blocked: [] };
  for (const task of tasks) if (shownStatuses.has(task.status)) split[task.status as ShownStatus].push(task);
  return split;
}

/** The plan: goal views, three status columns and the blocked tray, with drag and drop between them. */
export function TaskBoard() {
  const tasksQuery = useTasks();
  const goalsQuery = useGoals();
  const tasks = tasksQuery.data ?? noTasks;
  const goalRecords = goalsQuery.data ?? noGoals;
  const goals = useMemo(() => goalsWithColors(goalRecords), [goalRecords]);
  const progress = useMemo(() => goalProgress(tasks), [tasks]);

  const [taskFormOpen, setTaskFormOpen] = useState(false);
  const [goalFormOpen, setGoalFormOpen] = useState(false);
  const [trayOpen, setTrayOpen] = useState(false);
  const [focusedGoalId, setFocusedGoalId] = useState<string | null>(null);
  const [editedTaskId, setEditedTaskId] = useState<string | null>(null);

  // A deleted goal no longer narrows the board.
  const focusedGoal = goals.find((goal) => goal.id === focusedGoalId) ?? null;
  const shown = useMemo(() => (focusedGoal ? tasks.filter((task) => task.goal_id === focusedGoal.id) : tasks), [tasks, focusedGoal]);
  const byStatus = useMemo(() => splitByStatus(shown), [shown]);
  const blocked = byStatus.blocked;

  const updateTask = useUpdateTask();
  const { mutate: sendUpdate } = updateTask;
  const onDrop = useCallback((task: Task, status: TaskStatus) => sendUpdate({ id: task.id, status }), [sendUpdate]);
  const { drag, lifted, grab, scrollerRef } = useTaskDrag(onDrop);
  const boardRef = useRef<HTMLDivElement>(null);
  const cardFocus = useCardFocus(boardRef, tasks);

  const newTask = useNewTask(() => setTaskFormOpen(false));
  const editedTask = editedTaskId ? tasks.find((task) => task.id === editedTaskId) : undefined;

  const toggleTaskForm = () => {
    if (!taskFormOpen) newTask.setDraft({ ...newTask.draft, goalId: focusedGoal?.id ?? "" });
    setTaskFormOpen(!taskFormOpen);
    setGoalFormOpen(false);
  };
  const toggleGoalForm = () => {
    setGoalFormOpen(!goalFormOpen);
    setTaskFormOpen(false);
  };
  const cancelTaskForm = () => {
    newTask.dropDuplicate();
    setTaskFormOpen(false);
  };
  const showExistingTask = () => {
    if (newTask.duplicate?.existing.some((item) => item.status === "blocked")) setTrayOpen(true);
    setFocusedGoalId(null);
    newTask.dropDuplicate();
    setTaskFormOpen(false);
  };

  const focusGoal = useCallback((goalId: string) => setFocusedGoalId(goalId), []);
  const editTask = useCallback((taskId: string) => setEditedTaskId(taskId), []);
  const grouped = focusedGoal === null && goals.length > 0;
  const trayIsOpen = trayOpen && blocked.length > 0;

  const board = (
    <div ref={boardRef} className="flex h-full min-h-0 flex-col">
      <div className="flex shrink-0 items-center justify-between gap-2 px-4 pt-4 pb-2 md:px-6">
        <h2 className="text-lg font-semibold text-text-primary">Tasks</h2>
        <div className="flex gap-2">
          <button type="button" onClick={toggleGoalForm} className={accentButton}>
            <Plus size={14} aria-hidden="true" />
            New Goal
          </button>
          <button type="button" onClick={toggleTaskForm} className={accentButton} data-screen-start>
            <Plus size={14} aria-hidden="true" />
            New Task
          </button>
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto max-w-[72rem] space-y-3 px-4 md:px-6">
          {taskFormOpen && (
            <ReturnsFocus>
              <NewTaskForm
                draft={newTask.draft}
                onDraftChange={newTask.setDraft}
                goals={goals}
                duplicate={newTask.duplicate}
                creating={newTask.creating}
                failed={newTask.failed}
                onCreate={newTask.create}
                onCancel={cancelTaskForm}
                onShowExisting={showExistingTask}
              />
            </ReturnsFocus>
          )}
          {goalFormOpen && (
            <ReturnsFocus>
              <GoalForm onClose={() => setGoalFormOpen(false)} onShowExisting={setFocusedGoalId} />
            </ReturnsFocus>
          )}
          <GoalBar goals={goals} progress={progress} focusedId={focusedGoal?.id ?? null} onFocus={setFocusedGoalId} />
          {focusedGoal && (
            <GoalCard key={focusedGoal.id} goal={focusedGoal} progress={progress.get(focusedGoal.id)} onClose={() => setFocusedGoalId(null)} />
          )}
          {tasksQuery.isPending ? (
            <p className="text-sm text-text-secondary">Loading...</p>
          ) : (
            <>
              <div ref={scrollerRef} className="flex min-h-[20rem] gap-4 overflow-x-auto p-2 will-change-scroll">
                {columns.map((status) => (
                  <BoardColumn
                    // A fresh column for each focus draws its first cards at
                    // once and the rest in the background, as on opening:
                    // clearing a focus otherwise drew every card of a long
                    // board in one go, for seconds.
                    key={`${status}:${focusedGoal?.id ?? ""}`}
                    status={status}
                    tasks={byStatus[status]}
                    goals={goals}
                    progress={progress}
                    grouped={grouped}
                    byDate={status === "done"}
                    onFocusGoal={focusGoal}
                    onEditTask={editTask}
                    editedTaskId={editedTaskId}
                    drag={drag}
                    lifted={lifted}
                    onGrabTask={grab}
                  />
                ))}
              </div>
              {(blocked.length > 0 || drag !== null) && (
                <BlockedTray
                  tasks={blocked}
                  goals={goals}
                  open={trayIsOpen}
                  onToggle={() => setTrayOpen(!trayIsOpen)}
                  showGoal={focusedGoal === null}
                  drag={drag}
                  lifted={lifted}
                  onEditTask={editTask}
                  editedTaskId={editedTaskId}
                  onGrabTask={grab}
                />
              )}
            </>
          )}
          <div className="h-4" aria-hidden="true" />
        </div>
      </div>
      {editedTask && <TaskEditor key={editedTask.id} task={editedTask} goals={goals} onClose={() => setEditedTaskId(null)} />}
    </div>
  );
  // The cards and the editor tell the board which card moved or goes, and how.
  return <CardFocusContext.Provider value={cardFocus}>{board}</CardFocusContext.Provider>;
}

/** The task board. Placeholder. */
export function TaskBoard() {
  return (
    <div className="p-4">
      <h2 className="text-sm font-semibold text-text-primary">Tasks</h2>
    </div>
  );
}

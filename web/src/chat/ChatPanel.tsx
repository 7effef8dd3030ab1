/** The conversation view. Placeholder. */
export function ChatPanel({ visible }: { visible: boolean }) {
  return (
    <div className="p-4" data-visible={visible}>
      <h2 className="text-sm font-semibold text-text-primary">Assistant</h2>
    </div>
  );
}

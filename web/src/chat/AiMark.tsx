/** Marks a text written by the assistant. */
export function AiMark() {
  return <span title="Written by an AI model — it can be wrong">AI</span>;
}

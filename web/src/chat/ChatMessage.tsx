import { AiMark } from "./AiMark";
import { formatChatTime, parseNudgeMessage } from "./chatText";
import { Markdown } from "./Markdown";
import { NudgeCard } from "./NudgeCard";
import { ReportControl } from "./ReportControl";

export interface ChatMessageProps {
  role: "user" | "assistant";
  text: string;
  /** Empty for the live rows of the current turn. */
  createdAt: string;
  latest?: boolean;
}

/** One row of the conversation: a bubble, or a nudge card for a nudge message. */
export function ChatMessage({ role, text, createdAt, latest = false }: ChatMessageProps) {
  const time = formatChatTime(createdAt);
  const fromUser = role === "user";
  const nudge = fromUser ? null : parseNudgeMessage(text);
  if (nudge) {
    return (
      <NudgeCard kind={nudge.kind} body={nudge.body} time={time} latest={latest}>
        <Markdown text={nudge.body} />
      </NudgeCard>
    );
  }
  return (
    <div className={`flex flex-col ${fromUser ? "items-end" : "items-start"}`}>
      <div
        className={`max-w-[80%] rounded-2xl px-3 py-2 text-sm leading-relaxed ${
          fromUser ? "whitespace-pre-wrap rounded-br-md bg-accent text-white" : "rounded-bl-md bg-black/5 text-text-primary"
        }`}
      >
        {fromUser ? text : <Markdown text={text} />}
      </div>
      <div className="mt-0.5 flex items-center gap-1.5 px-1 text-xs text-text-secondary">
        {time && <span>{time}</span>}
        {!fromUser && text !== "" && <AiMark />}
        {!fromUser && createdAt !== "" && <ReportControl content={text} source="assistant_message" />}
      </div>
    </div>
  );
}

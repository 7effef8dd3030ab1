import type { ReactNode } from "react";
import { AiMark } from "./AiMark";
import { formatChatTime, parseNudgeMessage } from "./chatText";
import { Markdown } from "./Markdown";
import { NudgeCard } from "./NudgeCard";
import { ReportForm, ReportTrigger, useReport } from "./ReportControl";

export interface ChatMessageProps {
  role: "user" | "assistant";
  text: string;
  /** Empty for the live rows of the current turn. */
  createdAt: string;
  latest?: boolean;
  /** The stored message's id; none for the live rows. */
  id?: string;
}

/** The small line under a bubble: time, AI mark, report link. */
function MetaLine({ children }: { children: ReactNode }) {
  return <div className="mt-0.5 flex items-center gap-1.5 px-1 text-xs whitespace-nowrap text-text-secondary">{children}</div>;
}

/**
 * The line under a stored assistant bubble, and the report form in a row of
 * its own below it, as wide as the bubble may be: beside the time it would
 * squeeze both.
 */
function ReportableMeta({ text, time, id }: { text: string; time: string; id?: string }) {
  const report = useReport({ content: text, source: "assistant_message", messageId: id });
  return (
    <>
      <MetaLine>
        {time && <span>{time}</span>}
        {text !== "" && <AiMark />}
        <ReportTrigger report={report} />
      </MetaLine>
      {report.face === "form" && (
        <div className="w-full max-w-[80%]">
          <ReportForm report={report} />
        </div>
      )}
    </>
  );
}

/** One row of the conversation: a bubble, or a nudge card for a nudge message. */
export function ChatMessage({ role, text, createdAt, latest = false, id }: ChatMessageProps) {
  const time = formatChatTime(createdAt);
  const fromUser = role === "user";
  const nudge = fromUser ? null : parseNudgeMessage(text);
  if (nudge) {
    return (
      <NudgeCard kind={nudge.kind} body={nudge.body} time={time} latest={latest} messageId={id}>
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
      {!fromUser && createdAt !== "" ? (
        <ReportableMeta text={text} time={time} id={id} />
      ) : (
        <MetaLine>
          {time && <span>{time}</span>}
          {!fromUser && text !== "" && <AiMark />}
        </MetaLine>
      )}
    </div>
  );
}

import { ChevronUp, Mic } from "lucide-react";
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useAnswerState } from "../nudges/answerState";
import { nudgeKindOf } from "../nudges/kinds";
import { stripMarkdown } from "../nudges/stripMarkdown";
import { AiMark } from "./AiMark";
import { ReportControl } from "./ReportControl";

/** The answer line of the latest side-task card while a spoken answer is under way. */
export function NudgeAnswerStatus({ ink }: { ink: string }) {
  const state = useAnswerState();
  if (state === "idle") return null;
  return (
    <p role="status" style={{ color: ink }} className="mt-1.5 flex items-center gap-1 text-xs">
      <Mic size={12} className={state === "listening" ? "motion-safe:animate-pulse" : undefined} />
      {state === "listening" ? "Listening for your answer…" : "Got it, one moment…"}
    </p>
  );
}

export interface NudgeCardProps {
  kind: string;
  /** The Markdown text. */
  body: string;
  /** The body rendered. */
  children: ReactNode;
  time: string;
  latest: boolean;
  /** The nudge message's id: a report of it is remembered by it. */
  messageId?: string;
}

/** A nudge in the chat: the latest one open, older ones folded to one line until opened. */
export function NudgeCard({ kind, body, children, time, latest, messageId }: NudgeCardProps) {
  const [opened, setOpened] = useState(false);
  const { label, icon: Icon, fill, ink } = nudgeKindOf(kind);
  const pill = useRef<HTMLButtonElement>(null);
  const foldButton = useRef<HTMLButtonElement>(null);
  // Set when the user opens or folds the card: the button that toggled it is
  // gone, so the focus goes to the one that toggles it back.
  const focusAfterToggle = useRef(false);

  useLayoutEffect(() => {
    if (!focusAfterToggle.current) return;
    focusAfterToggle.current = false;
    (opened ? foldButton : pill).current?.focus();
  }, [opened]);

  const toggle = (open: boolean) => {
    focusAfterToggle.current = true;
    setOpened(open);
  };

  if (!latest && !opened) {
    const plain = stripMarkdown(body);
    return (
      <button
        type="button"
        aria-expanded={false}
        title={plain}
        ref={pill}
        onClick={() => toggle(true)}
        className="flex w-full items-center gap-2 rounded-full bg-black/[0.03] px-2 py-1 text-left text-xs"
      >
        <span style={{ background: fill, color: ink }} className="flex size-5 shrink-0 items-center justify-center rounded-full">
          <Icon size={12} />
        </span>
        <span style={{ color: ink }} className="shrink-0 font-semibold">
          {label}
        </span>
        <span className="min-w-0 flex-1 truncate text-text-secondary">{plain}</span>
        {time && <span className="shrink-0 text-text-secondary">{time}</span>}
      </button>
    );
  }

  return (
    <div>
      <div style={{ background: fill }} className="flex gap-2.5 rounded-2xl p-3">
        <span style={{ color: ink }} className="flex size-7 shrink-0 items-center justify-center rounded-full bg-white/75">
          <Icon size={14} />
        </span>
        <div className="min-w-0 flex-1">
          <div style={{ color: ink }} className="flex items-center gap-1.5 text-xs">
            <span className="font-semibold">{label}</span>
            <AiMark />
            <span className="ml-auto">{time}</span>
            {!latest && (
              <button ref={foldButton} type="button" aria-label="Fold this nudge" title="Fold" onClick={() => toggle(false)}>
                <ChevronUp size={14} />
              </button>
            )}
          </div>
          <div className="mt-1 text-sm leading-relaxed text-text-primary">{children}</div>
          {latest && kind === "side_task" && <NudgeAnswerStatus ink={ink} />}
        </div>
      </div>
      <div className="mt-0.5 px-1">
        <ReportControl content={body} source="nudge" messageId={messageId} />
      </div>
    </div>
  );
}

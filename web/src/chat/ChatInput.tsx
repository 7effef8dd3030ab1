import { SendHorizontal } from "lucide-react";
import { useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import type { VoiceStatus } from "../voice/voiceEngine";

const PLACEHOLDERS: Record<VoiceStatus, string> = {
  idle: "Type a message...",
  recording: "Listening... tap to stop",
  sending: "Thinking...",
  playing: "Playing response...",
};
const MAX_ROWS = 4;

export interface ChatInputProps {
  status: VoiceStatus;
  /** Sends the text as typed; a rejection puts the text back when the box is still empty. */
  onSend: (text: string) => Promise<void>;
  /** The user changed the text. */
  onEdit?: () => void;
}

/** Grows with its lines up to four one-row heights, then scrolls. */
function fitHeight(box: HTMLTextAreaElement): void {
  box.style.height = "auto";
  box.style.overflowY = "hidden";
  const oneRow = box.getBoundingClientRect().height;
  const frame = oneRow - box.clientHeight;
  const wanted = box.scrollHeight + frame;
  const limit = MAX_ROWS * oneRow;
  box.style.height = `${Math.min(wanted, limit)}px`;
  box.style.overflowY = wanted > limit ? "auto" : "hidden";
}

/** The text box with its send button. */
export function ChatInput({ status, onSend, onEdit }: ChatInputProps) {
  const [text, setText] = useState("");
  const box = useRef<HTMLTextAreaElement>(null);
  const canSend = status === "idle" && text.trim() !== "";

  useLayoutEffect(() => {
    if (box.current) fitHeight(box.current);
  }, [text]);

  useLayoutEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    let width = element.clientWidth;
    const observer = new ResizeObserver(() => {
      if (element.clientWidth === width) return;
      width = element.clientWidth;
      fitHeight(element);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const send = () => {
    if (!canSend) return;
    const typed = text;
    setText("");
    onSend(typed).catch(() => setText((current) => (current === "" ? typed : current)));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey) return;
    event.preventDefault();
    send();
  };

  return (
    // The box itself draws no outline: its frame shows the focus, as other fields' do.
    <div className="flex min-w-0 flex-1 items-end gap-2 rounded-2xl border border-border bg-surface-raised py-1 pr-1 pl-3 focus-within:border-accent">
      <textarea
        ref={box}
        rows={1}
        value={text}
        disabled={status !== "idle"}
        placeholder={PLACEHOLDERS[status]}
        aria-label="Message"
        onChange={(event) => {
          setText(event.target.value);
          onEdit?.();
        }}
        onKeyDown={onKeyDown}
        className="min-w-0 flex-1 resize-none bg-transparent py-1.5 text-sm text-text-primary outline-none disabled:opacity-60"
      />
      <button
        type="button"
        aria-label="Send message"
        disabled={!canSend}
        onClick={send}
        className={`flex size-8 shrink-0 items-center justify-center rounded-full ${
          canSend ? "bg-accent text-white" : "bg-black/10 text-text-secondary"
        }`}
      >
        <SendHorizontal size={18} />
      </button>
    </div>
  );
}

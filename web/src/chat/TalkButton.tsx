import { Mic, Square } from "lucide-react";
import type { VoiceStatus } from "../voice/voiceEngine";

const LABELS: Record<VoiceStatus, string> = {
  idle: "Tap to talk",
  recording: "Tap to stop",
  sending: "Thinking...",
  playing: "Playing response...",
};

const LOOKS: Record<VoiceStatus, string> = {
  idle: "bg-accent text-white shadow-md active:scale-95",
  recording: "scale-110 bg-danger text-white shadow-lg shadow-danger/40 motion-safe:animate-pulse",
  sending: "cursor-wait bg-black/10 text-text-secondary",
  playing: "cursor-wait bg-black/10 text-text-secondary",
};

export interface TalkButtonProps {
  status: VoiceStatus;
  onStart: () => void;
  onStop: () => void;
}

/** Starts and stops a spoken turn; waits while the assistant thinks or speaks. */
export function TalkButton({ status, onStart, onStop }: TalkButtonProps) {
  const busy = status === "sending" || status === "playing";
  return (
    <button
      type="button"
      data-tour="talk"
      aria-label={LABELS[status]}
      title={LABELS[status]}
      aria-pressed={status === "recording"}
      disabled={busy}
      onClick={() => (status === "recording" ? onStop() : status === "idle" ? onStart() : undefined)}
      className={`flex size-10 shrink-0 items-center justify-center rounded-full transition ${LOOKS[status]}`}
    >
      {status === "recording" ? <Square size={14} fill="currentColor" /> : <Mic size={18} />}
    </button>
  );
}

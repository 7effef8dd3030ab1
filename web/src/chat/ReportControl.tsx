import { useState } from "react";
import { ApiClient } from "../api/client";

export const REPORT_REASON_LIMIT = 2000;

export interface ReportControlProps {
  content: string;
  source: "assistant_message" | "nudge";
  sourceId?: string | null;
}

/** Lets the user report a response: a link, then a short form, then thanks for good. */
export function ReportControl({ content, source, sourceId }: ReportControlProps) {
  const [face, setFace] = useState<"closed" | "form" | "sent">("closed");
  const [reason, setReason] = useState("");
  const [sending, setSending] = useState(false);
  const [failed, setFailed] = useState(false);

  if (face === "sent") return <span className="text-xs text-text-secondary">Reported — thank you</span>;
  if (face === "closed") {
    return (
      <button
        type="button"
        title="Report this response"
        aria-label="Report this response"
        className="text-xs text-text-secondary hover:text-danger"
        onClick={() => setFace("form")}
      >
        Report
      </button>
    );
  }

  const send = async () => {
    setSending(true);
    setFailed(false);
    try {
      const trimmed = reason.trim();
      await ApiClient.post("/reports", { source, source_id: sourceId ?? null, content, reason: trimmed === "" ? null : trimmed });
      setFace("sent");
    } catch {
      setFailed(true);
    } finally {
      setSending(false);
    }
  };
  const cancel = () => {
    setReason("");
    setFailed(false);
    setFace("closed");
  };

  return (
    <div className="mt-1 w-full max-w-sm rounded-lg border border-border bg-surface-raised p-2 text-xs">
      <label htmlFor="report-reason" className="mb-1 block text-text-secondary">
        What was wrong with this response? (optional)
      </label>
      <textarea
        id="report-reason"
        rows={2}
        maxLength={REPORT_REASON_LIMIT}
        placeholder="Inaccurate, offensive, unsafe…"
        value={reason}
        onChange={(event) => setReason(event.target.value)}
        className="w-full resize-none rounded-md border border-border p-1.5 text-text-primary"
      />
      <div className="mt-1.5 flex items-center gap-2">
        <button
          type="button"
          disabled={sending}
          onClick={() => void send()}
          className="rounded-md bg-danger px-2 py-1 font-medium text-white disabled:opacity-60"
        >
          {sending ? "Sending…" : "Send report"}
        </button>
        <button type="button" onClick={cancel} className="px-2 py-1 text-text-secondary">
          Cancel
        </button>
        {failed && <span className="text-danger">Couldn't send — try again</span>}
      </div>
    </div>
  );
}

import { createContext, useContext, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { ApiClient } from "../api/client";

export const REPORT_REASON_LIMIT = 2000;

/**
 * The messages whose report was accepted. A row or nudge card may be drawn
 * anew (a card folds when a later message arrives), so the thanks is kept
 * here, above them, by message id: a reported message is never offered for
 * reporting again.
 */
interface ReportedMessages {
  has(messageId: string): boolean;
  add(messageId: string): void;
}

const ReportedMessagesContext = createContext<ReportedMessages | null>(null);

/** Holds the reported messages for everything drawn inside it. */
export function ReportedMessagesProvider({ children }: { children: ReactNode }) {
  const [reported, setReported] = useState<ReadonlySet<string>>(() => new Set());
  const store = useMemo<ReportedMessages>(
    () => ({
      has: (messageId) => reported.has(messageId),
      add: (messageId) => setReported((current) => new Set(current).add(messageId)),
    }),
    [reported],
  );
  return <ReportedMessagesContext.Provider value={store}>{children}</ReportedMessagesContext.Provider>;
}

export interface ReportControlProps {
  content: string;
  source: "assistant_message" | "nudge";
  sourceId?: string | null;
  /** The reported message's id: its thanks outlives this control. */
  messageId?: string;
}

type Face = "closed" | "form" | "sent";
/** Where the focus goes once the next face is drawn. */
type FocusTarget = "trigger" | "field" | "thanks" | "send";

/** The state of one report: the face shown, the reason typed and the send under way. */
export function useReport({ content, source, sourceId, messageId }: ReportControlProps) {
  const reportedMessages = useContext(ReportedMessagesContext);
  const [face, setFace] = useState<Face>("closed");
  const [reason, setReason] = useState("");
  const [sending, setSending] = useState(false);
  const [failed, setFailed] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const thanks = useRef<HTMLSpanElement>(null);
  const sendButton = useRef<HTMLButtonElement>(null);
  const form = useRef<HTMLDivElement>(null);
  const pendingFocus = useRef<FocusTarget | null>(null);

  // The element a face change swapped in takes the focus, so a keyboard user
  // stays where they were instead of falling back to the page.
  useLayoutEffect(() => {
    const target = pendingFocus.current;
    if (!target) return;
    pendingFocus.current = null;
    ({ trigger, field, thanks, send: sendButton })[target].current?.focus();
  });

  const reported = face === "sent" || (messageId !== undefined && reportedMessages?.has(messageId) === true);
  const focusWasInForm = () => {
    const active = document.activeElement;
    return active === null || active === document.body || form.current?.contains(active) === true;
  };

  const open = () => {
    pendingFocus.current = "field";
    setFace("form");
  };
  const cancel = () => {
    pendingFocus.current = "trigger";
    setReason("");
    setFailed(false);
    setFace("closed");
  };
  const send = async () => {
    setSending(true);
    setFailed(false);
    try {
      const trimmed = reason.trim();
      await ApiClient.post("/reports", { source, source_id: sourceId ?? null, content, reason: trimmed === "" ? null : trimmed });
      if (focusWasInForm()) pendingFocus.current = "thanks";
      if (messageId !== undefined) reportedMessages?.add(messageId);
      setFace("sent");
    } catch {
      // The send button was disabled while sending, which dropped the focus.
      if (focusWasInForm()) pendingFocus.current = "send";
      setFailed(true);
    } finally {
      setSending(false);
    }
  };
  const onFormKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    cancel();
  };

  return {
    face: reported ? ("sent" as const) : face,
    reason,
    setReason,
    sending,
    failed,
    open,
    cancel,
    send,
    onFormKeyDown,
    refs: { trigger, field, thanks, sendButton, form },
  };
}

export type ReportState = ReturnType<typeof useReport>;

/** The closed face's link, or the thanks once sent; nothing while the form is open. */
export function ReportTrigger({ report }: { report: ReportState }) {
  if (report.face === "sent") {
    return (
      <span ref={report.refs.thanks} tabIndex={-1} className="text-xs text-text-secondary">
        Reported — thank you
      </span>
    );
  }
  if (report.face === "form") return null;
  return (
    <button
      ref={report.refs.trigger}
      type="button"
      title="Report this response"
      aria-label="Report this response"
      className="text-xs text-text-secondary hover:text-danger"
      onClick={report.open}
    >
      Report
    </button>
  );
}

const REASON_FIELD_ID = "report-reason";
/** The reason field ids held by the open forms. */
const reasonIdsInUse = new Set<string>();

/**
 * The id of an open form's reason field: "report-reason" while no other open
 * form holds it, else "report-reason-2", "-3" and on. Several forms may be
 * open at once, and a label naming a shared id would name the first of them,
 * another form's field.
 */
function useReasonFieldId(): string {
  const [id, setId] = useState(REASON_FIELD_ID);
  // Claimed before the form is painted, and given up when it closes.
  useLayoutEffect(() => {
    let claimed = REASON_FIELD_ID;
    for (let n = 2; reasonIdsInUse.has(claimed); n++) claimed = `${REASON_FIELD_ID}-${n}`;
    reasonIdsInUse.add(claimed);
    setId(claimed);
    return () => {
      reasonIdsInUse.delete(claimed);
    };
  }, []);
  return id;
}

/** The form face: a reason, Send report and Cancel; Escape cancels. */
export function ReportForm({ report }: { report: ReportState }) {
  if (report.face !== "form") return null;
  return <OpenReportForm report={report} />;
}

function OpenReportForm({ report }: { report: ReportState }) {
  const fieldId = useReasonFieldId();
  return (
    <div
      ref={report.refs.form}
      onKeyDown={report.onFormKeyDown}
      className="mt-1 w-full rounded-lg border border-border bg-surface-raised p-2 text-xs"
    >
      <label htmlFor={fieldId} className="mb-1 block text-text-secondary">
        What was wrong with this response? (optional)
      </label>
      <textarea
        ref={report.refs.field}
        id={fieldId}
        rows={2}
        maxLength={REPORT_REASON_LIMIT}
        placeholder="Inaccurate, offensive, unsafe…"
        value={report.reason}
        onChange={(event) => report.setReason(event.target.value)}
        className="w-full resize-none rounded-md border border-border p-1.5 text-text-primary"
      />
      <div className="mt-1.5 flex items-center gap-2">
        <button
          ref={report.refs.sendButton}
          type="button"
          disabled={report.sending}
          onClick={() => void report.send()}
          className="rounded-md bg-danger px-2 py-1 font-medium text-white disabled:opacity-60"
        >
          {report.sending ? "Sending…" : "Send report"}
        </button>
        <button type="button" onClick={report.cancel} className="px-2 py-1 text-text-secondary">
          Cancel
        </button>
        {report.failed && <span className="text-danger">Couldn't send — try again</span>}
      </div>
    </div>
  );
}

/** Lets the user report a response: a link, then a short form in its place, then thanks for good. */
export function ReportControl(props: ReportControlProps) {
  const report = useReport(props);
  return report.face === "form" ? (
    <div className="max-w-sm">
      <ReportForm report={report} />
    </div>
  ) : (
    <ReportTrigger report={report} />
  );
}

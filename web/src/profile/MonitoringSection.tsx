import { useState } from "react";
import { useConsent, useSetConsent } from "../monitoring/consent";
import { PrivacyDetails } from "../monitoring/PrivacyDetails";
import { usePausedUntil } from "../monitoring/watchPause";
import { formatClockTime } from "../monitoring/watchStatus";
import { localDateText } from "./localDate";
import { useSetStayAwake, useStayAwake } from "./stayAwake";
import { accentButton, outlineButton } from "./profileStyles";
import { useMountedRef } from "../ui/useMountedRef";

const SAVE_FAILED = "Couldn't save that — try again.";

/** A small on/off button: "Turn off" outlined while on, "Turn on" in accent while off. */
function SwitchButton({ on, busy, disabled, onClick }: { on: boolean; busy: boolean; disabled?: boolean; onClick: () => void }) {
  return (
    <button type="button" disabled={busy || disabled} onClick={onClick} className={on ? outlineButton : accentButton}>
      {busy ? "Saving…" : on ? "Turn off" : "Turn on"}
    </button>
  );
}

/**
 * The consent status line. While the record is loading, or could not be
 * loaded, the page cannot tell whether anything is recorded, and says so
 * rather than claiming monitoring is off. After a failure the failure stays
 * on screen while another screen's attempt runs; only the user's own "Try
 * again" shows the check running.
 */
function ConsentStatus() {
  const consent = useConsent();
  const pausedUntil = usePausedUntil();
  const mounted = useMountedRef();
  const [retrying, setRetrying] = useState(false);
  const failedBefore = consent.errorUpdateCount > 0;
  const tryAgain = () => {
    setRetrying(true);
    void consent.refetch().finally(() => {
      if (mounted.current) setRetrying(false);
    });
  };
  if (!consent.data && consent.isFetching && (retrying || !failedBefore)) {
    return <p>Checking whether monitoring is on…</p>;
  }
  if (!consent.data) {
    return (
      <p>
        Couldn't check whether monitoring is on.{" "}
        <button type="button" className="text-accent hover:text-accent-hover" onClick={tryAgain}>
          Try again
        </button>
      </p>
    );
  }
  if (!consent.data.monitoring_active) return <p>Off — nothing is being recorded</p>;
  if (pausedUntil !== null) return <p>Paused until {formatClockTime(pausedUntil)} — nothing is being recorded</p>;
  return <p>On — your active window is being recorded</p>;
}

function StayAwakeRow() {
  const stayAwake = useStayAwake();
  const setStayAwake = useSetStayAwake();
  if (!stayAwake.data?.supported) return null;
  const enabled = stayAwake.data.enabled;
  return (
    <div className="space-y-2 border-t border-border pt-4">
      <div className="flex items-start justify-between gap-4">
        <div>
          <p className="text-sm text-text-primary">Keep this computer awake for nudges</p>
          <p className="text-xs text-text-secondary">
            While monitoring is on, stops your computer sleeping for up to 45 minutes after your last keystroke or mouse move, so a nudge can
            still be spoken. The screen still turns off on its usual schedule. On Windows a plugged-in PC may stay unlocked during that window,
            and on battery Windows ends it a few minutes after your sleep timeout.
          </p>
        </div>
        <SwitchButton on={enabled} busy={setStayAwake.isPending} onClick={() => setStayAwake.mutate(!enabled)} />
      </div>
      {setStayAwake.isError && <p className="text-sm text-danger">{SAVE_FAILED}</p>}
    </div>
  );
}

/** Consent with the pause state, the stay-awake switch and the privacy details. */
export function MonitoringSection() {
  const consent = useConsent();
  const setConsent = useSetConsent();
  const [detailsOpen, setDetailsOpen] = useState(false);
  const active = consent.data?.monitoring_active === true;
  const changedOn = localDateText(consent.data?.activity_consent_at);

  return (
    <div className="space-y-3">
      <div className="flex items-start justify-between gap-4">
        <div className="text-sm text-text-primary">
          <ConsentStatus />
          {changedOn && <p className="text-xs text-text-secondary">Last changed {changedOn}</p>}
        </div>
        <SwitchButton on={active} busy={setConsent.isPending} disabled={!consent.data} onClick={() => setConsent.mutate(!active)} />
      </div>
      {setConsent.isError && <p className="text-sm text-danger">{SAVE_FAILED}</p>}
      {active && (
        <p className="text-xs text-text-secondary">
          Turning this off stops recording immediately. Activity already recorded is kept until it ages out after 7 days.
        </p>
      )}
      <StayAwakeRow />
      <button
        type="button"
        aria-expanded={detailsOpen}
        onClick={() => setDetailsOpen((wasOpen) => !wasOpen)}
        className="text-xs text-accent hover:text-accent-hover"
      >
        {detailsOpen ? "Hide details" : "What exactly is recorded?"}
      </button>
      {detailsOpen && (
        <div className="rounded-xl border border-border bg-surface-raised p-4">
          <PrivacyDetails />
        </div>
      )}
    </div>
  );
}

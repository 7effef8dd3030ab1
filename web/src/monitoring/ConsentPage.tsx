import { useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { PrivacyDetails } from "./PrivacyDetails";
import { termsChangedSinceConsent, useConsent, useSetConsent } from "./consent";
import { checkWindowNamesBlocked } from "./windowNames";
import { WindowNamesStep } from "./WindowNamesStep";

/** The full-height page frame around the consent choice and the window-name step. */
function ConsentFrame({ children }: { children: ReactNode }) {
  return (
    <main className="h-dvh overflow-y-auto bg-surface">
      <div className="mx-auto max-w-[42rem] space-y-6 px-4 py-10">{children}</div>
    </main>
  );
}

/** The monitoring consent choice, asked before first use and again when the terms change. */
export function ConsentPage() {
  const navigate = useNavigate();
  const consent = useConsent();
  const setConsent = useSetConsent();
  const [askingForNames, setAskingForNames] = useState(false);
  const termsChanged = consent.data ? termsChangedSinceConsent(consent.data) : false;

  const goHome = () => navigate("/", { replace: true });

  const choose = async (granted: boolean) => {
    try {
      await setConsent.mutateAsync(granted);
    } catch {
      return; // the error paragraph shows; the user may press again
    }
    if (granted && (await checkWindowNamesBlocked())) setAskingForNames(true);
    else void goHome();
  };

  if (askingForNames) {
    return (
      <ConsentFrame>
        <WindowNamesStep onDone={() => void goHome()} />
      </ConsentFrame>
    );
  }

  const saving = setConsent.isPending;
  return (
    <ConsentFrame>
      <h1 className="text-xl font-semibold text-text-primary">{termsChanged ? "We've updated what's recorded" : "Before you start"}</h1>
      <p className="text-text-secondary">
        {termsChanged
          ? "What Corvane records has changed since you last agreed. Please review and choose again."
          : "Corvane can watch what you're working on so its nudges arrive at useful moments. This is entirely your choice, and it's off until you turn it on."}
      </p>
      <div className="rounded-xl border border-border bg-surface-raised p-5">
        <PrivacyDetails />
      </div>
      <p className="border-l-2 border-border pl-3 text-sm text-text-secondary">
        <em>If you say no,</em> everything else still works — tasks, goals, voice and chat are unaffected. You'll just get fewer, less well-timed
        nudges. You can change your mind at any time in Profile.
      </p>
      {setConsent.isError && <p className="text-sm text-danger">Couldn't save your choice. Check your connection and try again.</p>}
      <div className="flex flex-col gap-3 sm:flex-row">
        <button
          type="button"
          disabled={saving}
          onClick={() => void choose(true)}
          className="rounded-md bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent-hover disabled:opacity-50"
        >
          {saving ? "Saving…" : "Turn on activity monitoring"}
        </button>
        <button
          type="button"
          disabled={saving}
          onClick={() => void choose(false)}
          className="rounded-md border border-border px-4 py-2 text-sm font-medium text-text-primary hover:bg-black/5 disabled:opacity-50"
        >
          No thanks — continue without it
        </button>
      </div>
    </ConsentFrame>
  );
}

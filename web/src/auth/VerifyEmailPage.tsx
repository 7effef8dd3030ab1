import { useEffect, useRef, useState } from "react";
import { Link, Navigate, useNavigate, useSearchParams } from "react-router";
import { ApiClient } from "../api/client";
import { CardScreen } from "../ui/CardScreen";
import { primaryButton } from "../ui/styles";
import { useMountedRef } from "../ui/useMountedRef";
import { useAuth } from "./AuthProvider";
import { VerifyEmailPrompt } from "./VerifyEmailPrompt";

export const VERIFICATION_POLL_MS = 4_000;

export function VerifyEmailPage() {
  const [searchParams] = useSearchParams();
  const token = searchParams.get("token") ?? "";
  // Each token gets its own screen instance, and so its own single check.
  return token ? <TokenCheck key={token} token={token} /> : <AwaitVerification />;
}

type CheckState = "checking" | "verified" | "failed";

function TokenCheck({ token }: { token: string }) {
  const { user, isLoading, refreshUser } = useAuth();
  const navigate = useNavigate();
  const [state, setState] = useState<CheckState>("checking");
  // The verification token is single-use: post it once per screen instance,
  // even when development mode runs the effect twice.
  const checked = useRef(false);
  const currentUser = useRef(user);
  currentUser.current = user;
  const shown = useMountedRef();

  useEffect(() => {
    // Opened by a link while the app starts: wait for the stored session, so
    // a signed-in user's record is fetched again after the check.
    if (isLoading || checked.current) return;
    checked.current = true;
    const signedIn = currentUser.current !== null;
    void (async () => {
      let outcome: CheckState;
      try {
        await ApiClient.post("/auth/verify-email", { token });
        if (signedIn) await refreshUser().catch(() => undefined);
        outcome = "verified";
      } catch {
        outcome = "failed";
      }
      if (shown.current) setState(outcome);
    })();
  }, [isLoading, token, refreshUser]);

  if (state === "checking") {
    return (
      <CardScreen title="Verifying your email…">
        <p className="text-sm text-text-secondary">One moment.</p>
      </CardScreen>
    );
  }
  if (state === "failed") {
    // Keyed by the address: the field fills in once a restored session knows it.
    return <VerifyEmailPrompt key={user?.email ?? ""} badLink email={user?.email ?? ""} />;
  }
  return (
    <CardScreen title="Email verified" subtitle="Your address is confirmed — you're all set.">
      {user ? (
        <button type="button" className={primaryButton} onClick={() => navigate("/", { replace: true })}>
          Continue to Corvane
        </button>
      ) : (
        <Link to="/login" className={primaryButton}>
          Sign in to continue
        </Link>
      )}
    </CardScreen>
  );
}

/** No token: wait for the address to be confirmed from another device or tab. */
function AwaitVerification() {
  const { user, refreshUser } = useAuth();
  const waiting = user !== null && !user.is_verified;

  useEffect(() => {
    if (!waiting) return;
    const poll = setInterval(() => {
      refreshUser().catch(() => undefined);
    }, VERIFICATION_POLL_MS);
    return () => clearInterval(poll);
    // Restarted only when the conditions change, not on every fetched record.
  }, [waiting, user?.id, refreshUser]);

  if (user?.is_verified) return <Navigate to="/" replace />;
  return <VerifyEmailPrompt key={user?.email ?? ""} badLink={false} email={user?.email ?? ""} />;
}

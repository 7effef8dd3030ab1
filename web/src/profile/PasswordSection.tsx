import { useState, type FormEvent } from "react";
import { ApiClient } from "../api/client";
import { useAuth } from "../auth/AuthProvider";
import { TextField } from "../ui/TextField";
import { accentButton } from "./profileStyles";

const MIN_PASSWORD_LENGTH = 8;

/** Changes the password; a new refresh token in the answer replaces the stored one. */
export function PasswordSection() {
  const { adoptRefreshToken } = useAuth();
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [updated, setUpdated] = useState(false);
  const [running, setRunning] = useState(false);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    setError(null);
    setUpdated(false);
    if (next.length < MIN_PASSWORD_LENGTH) return setError("New password must be at least 8 characters");
    if (next !== confirm) return setError("New passwords don't match");
    // The form has noValidate so that the page's own length text shows
    // instead of the browser's bubble; the browser still checks the rest.
    if (!event.currentTarget.reportValidity()) return;
    setRunning(true);
    try {
      const answer = await ApiClient.post<{ refresh_token?: unknown } | undefined>("/auth/me/password", {
        current_password: current,
        new_password: next,
      });
      if (typeof answer?.refresh_token === "string" && answer.refresh_token !== "") adoptRefreshToken(answer.refresh_token);
      setUpdated(true);
      setCurrent("");
      setNext("");
      setConfirm("");
    } catch (failure) {
      // The service answers a wrong current password with 400.
      setError(failure instanceof Error && failure.message.includes("400") ? "Current password is incorrect" : "Failed to change password");
    } finally {
      setRunning(false);
    }
  };

  return (
    <form noValidate onSubmit={(event) => void submit(event)} className="space-y-3">
      <TextField label="Current password" type="password" autoComplete="current-password" required value={current} onChange={setCurrent} />
      <TextField
        label="New password"
        type="password"
        autoComplete="new-password"
        minLength={MIN_PASSWORD_LENGTH}
        required
        value={next}
        onChange={setNext}
      />
      <TextField
        label="Confirm new password"
        type="password"
        autoComplete="new-password"
        minLength={MIN_PASSWORD_LENGTH}
        required
        value={confirm}
        onChange={setConfirm}
      />
      {error && <p className="text-sm text-danger">{error}</p>}
      {updated && <p className="text-sm text-success-ink">Password updated</p>}
      <button type="submit" disabled={running} className={accentButton}>
        {running ? "Updating…" : "Update password"}
      </button>
    </form>
  );
}

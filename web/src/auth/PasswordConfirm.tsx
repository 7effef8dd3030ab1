import { useState, type FormEvent, type ReactNode } from "react";
import { deletionErrorText } from "./deletion";

export interface PasswordConfirmProps {
  confirmLabel: string;
  busyLabel: string;
  onConfirm: (password: string) => Promise<void>;
  onCancel: () => void;
  /** The explanation paragraphs. */
  children: ReactNode;
}

/** A password-confirmed destructive action. */
export function PasswordConfirm({ confirmLabel, busyLabel, onConfirm, onCancel, children }: PasswordConfirmProps) {
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    setBusy(true);
    try {
      await onConfirm(password);
      // Busy stays set: the owner replaces this form.
    } catch (failure) {
      setError(deletionErrorText(failure));
      setBusy(false);
    }
  };

  return (
    <form onSubmit={submit} className="space-y-3 rounded-lg border border-danger/30 p-4 text-sm">
      {children}
      <label className="block">
        <span className="text-xs font-medium text-text-secondary">Enter your password to confirm</span>
        <input
          type="password"
          autoComplete="current-password"
          autoFocus
          required
          value={password}
          onChange={(event) => setPassword(event.target.value)}
          className="mt-1 w-full rounded-md border border-border bg-surface-raised px-3 py-2 text-sm outline-none focus:border-danger"
        />
      </label>
      {error && <p className="text-sm text-danger">{error}</p>}
      <div className="flex gap-2">
        <button
          type="submit"
          disabled={busy || password === ""}
          className="rounded-md bg-danger px-3 py-1.5 text-sm font-medium text-white disabled:opacity-50"
        >
          {busy ? busyLabel : confirmLabel}
        </button>
        <button
          type="button"
          disabled={busy}
          onClick={onCancel}
          className="rounded-md border border-border px-3 py-1.5 text-sm disabled:opacity-50"
        >
          Cancel
        </button>
      </div>
    </form>
  );
}

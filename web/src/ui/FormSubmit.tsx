import { errorText, primaryButton, smallAccentButton, smallPlainButton } from "./styles";

interface FormSubmitProps {
  /** The button's text, and its text while the form is being sent. */
  label: string;
  busyLabel: string;
  busy: boolean;
  /** The failure to show above the button; none when absent or empty. */
  error?: string | null;
}

/** The end of every account form: its error line and its submit button, disabled while busy. */
export function FormSubmit({ label, busyLabel, busy, error }: FormSubmitProps) {
  return (
    <>
      {error && <p className={errorText}>{error}</p>}
      <button type="submit" className={primaryButton} disabled={busy}>
        {busy ? busyLabel : label}
      </button>
    </>
  );
}

interface CancelSubmitProps {
  /** The submit button's text, and its text while the form is being sent. */
  label: string;
  busyLabel: string;
  busy: boolean;
  /** Whether the submit button is disabled; while busy when absent. */
  disabled?: boolean;
  onCancel: () => void;
}

/** The buttons at the end of a board form: Cancel and a small submit button. */
export function CancelSubmit({ label, busyLabel, busy, disabled = busy, onCancel }: CancelSubmitProps) {
  return (
    <>
      <button type="button" onClick={onCancel} className={smallPlainButton}>
        Cancel
      </button>
      <button type="submit" disabled={disabled} className={smallAccentButton}>
        {busy ? busyLabel : label}
      </button>
    </>
  );
}

import { errorText, primaryButton } from "../ui/styles";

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

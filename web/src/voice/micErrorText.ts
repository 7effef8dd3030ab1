import type { Platform } from "../host/bridge";

const BLOCKED_TEXTS: Partial<Record<Platform, string>> = {
  windows: "Microphone access is blocked. Allow it in Windows Settings → Privacy & security → Microphone, then try again.",
  macos: "Microphone access is blocked. Allow it in System Settings → Privacy & Security → Microphone, then try again.",
  linux: "Microphone access was denied. Check that a microphone input exists in your system sound settings, then try again.",
};
const BLOCKED_ELSEWHERE =
  "Microphone access is blocked. Allow microphone access for this app in your browser or system settings, then try again.";

/** What to tell the user when the microphone could not be had. */
export function micErrorText(failure: unknown, platform: Platform): string {
  const name = failure instanceof Error || failure instanceof DOMException ? failure.name : undefined;
  switch (name) {
    case "NotAllowedError":
    case "SecurityError":
      return BLOCKED_TEXTS[platform] ?? BLOCKED_ELSEWHERE;
    case "NotFoundError":
    case "OverconstrainedError":
      return "No microphone was found. Connect one and try again.";
    case "NotReadableError":
      return "The microphone is in use by another app. Close it and try again.";
    default:
      return "Could not start recording. Check your microphone and try again.";
  }
}

/*
 * The page-wide chat-busy flag: true while the conversation records, sends
 * or plays. A spoken nudge answer never starts while it is set, and one in
 * progress is aborted the moment it turns true (through the hook the nudge
 * answer registers while it records).
 */

let chatBusy = false;
let abortAnswerHook: (() => void) | null = null;

export function setChatBusy(busy: boolean): void {
  chatBusy = busy;
  if (busy) abortAnswerHook?.();
}

export function isChatBusy(): boolean {
  return chatBusy;
}

/** Set by a spoken nudge answer while it records; null when none records. */
export function setAbortAnswerHook(hook: (() => void) | null): void {
  abortAnswerHook = hook;
}

export function getAbortAnswerHook(): (() => void) | null {
  return abortAnswerHook;
}

export function resetChatBusyForTests(): void {
  chatBusy = false;
  abortAnswerHook = null;
}

/*
 * Reads nudges aloud one at a time, each at most once per run of the page.
 * A nudge may bring an action to run once its speech has played to the end
 * (a side-task nudge then listens for the answer); the next nudge waits for
 * it. When the page may not play yet, the runner waits for the user's next
 * click, key press or return to the page.
 */
import { ApiClient } from "../api/client";
import { getAccessToken } from "../api/session";
import { media } from "../voice/media";
import { abortAnswer } from "./voiceAnswer";

type AfterSpeech = () => Promise<unknown>;
type PlayOutcome = "ended" | "failed" | "refused";

interface Speech {
  audio_base64: string;
  audio_format: string;
}

const queuedIds = new Set<string>();
let queue: string[] = [];
const afterSpeech = new Map<string, AfterSpeech>();
let running = false;
let gestureWait: (() => void) | null = null;
/** Silences the speech playing now and ends its wait; null when none plays. */
let silencePlaying: (() => void) | null = null;

/** Speech and answers belong to a signed-in user only. */
const signedIn = () => getAccessToken() !== null;

function decodeSpeech(speech: Speech): Blob {
  const binary = atob(speech.audio_base64);
  const bytes = Uint8Array.from(binary, (character) => character.charCodeAt(0));
  return new Blob([bytes], { type: `audio/${speech.audio_format}` });
}

async function play(file: Blob): Promise<PlayOutcome> {
  const { element, release } = media().audioFromBlob(file);
  try {
    const finished = new Promise<PlayOutcome>((resolve) => {
      element.addEventListener("ended", () => resolve("ended"), { once: true });
      element.addEventListener("error", () => resolve("failed"), { once: true });
      silencePlaying = () => {
        element.pause();
        resolve("failed");
      };
    });
    try {
      await element.play();
    } catch (failure) {
      // Only a refusal waits for the user; a format the page cannot play never will.
      return failure instanceof DOMException && failure.name === "NotAllowedError" ? "refused" : "failed";
    }
    return await finished;
  } finally {
    silencePlaying = null;
    release();
  }
}

function waitForGesture(): void {
  if (gestureWait) return;
  const resume = (event: Event) => {
    if (event.type === "visibilitychange" && document.visibilityState !== "visible") return;
    stopWaiting();
    void runQueue();
  };
  const stopWaiting = () => {
    document.removeEventListener("click", resume, true);
    document.removeEventListener("keydown", resume, true);
    document.removeEventListener("visibilitychange", resume);
    gestureWait = null;
  };
  document.addEventListener("click", resume, true);
  document.addEventListener("keydown", resume, true);
  document.addEventListener("visibilitychange", resume);
  gestureWait = stopWaiting;
}

/** Speaks the head of the queue; gives false when the runner must stop here. */
async function speakHead(id: string): Promise<boolean> {
  let speech: Blob;
  try {
    speech = decodeSpeech(await ApiClient.post<Speech>(`/nudges/${encodeURIComponent(id)}/speak`));
  } catch {
    afterSpeech.delete(id);
    queue.shift();
    return true;
  }
  if (!signedIn()) return false;
  const outcome = await play(speech);
  if (outcome === "refused") {
    waitForGesture();
    return false;
  }
  const action = afterSpeech.get(id);
  afterSpeech.delete(id);
  if (action && outcome === "ended" && signedIn()) await action().catch(() => undefined);
  queue.shift();
  return true;
}

async function runQueue(): Promise<void> {
  if (running) return;
  running = true;
  try {
    while (queue.length > 0) {
      if (!signedIn()) return stopNudgeSpeech();
      if (!(await speakHead(queue[0]))) return;
    }
  } finally {
    running = false;
  }
}

export const NudgeSpeechQueue = {
  enqueue(id: string, action?: AfterSpeech): void {
    if (queuedIds.has(id)) return;
    queuedIds.add(id);
    if (action) afterSpeech.set(id, action);
    queue.push(id);
    void runQueue();
  },
  wasQueued(id: string): boolean {
    return queuedIds.has(id);
  },
};

/**
 * After sign-out: nothing more is spoken or recorded. Queued ids stay
 * marked, so a nudge is still spoken at most once per run.
 */
export function stopNudgeSpeech(): void {
  queue = [];
  afterSpeech.clear();
  gestureWait?.();
  silencePlaying?.();
  abortAnswer();
}

export function resetNudgeSpeechForTests(): void {
  stopNudgeSpeech();
  queuedIds.clear();
  running = false;
}

/*
 * A spoken answer to a side-task nudge: 5 seconds of the microphone right
 * after the nudge was read aloud, uploaded only when the user spoke. The
 * chat always wins: none starts while it is busy, and one in progress ends
 * (discarded) the moment the chat becomes busy.
 */
import { ApiClient } from "../api/client";
import { getAccessToken } from "../api/session";
import { getAbortAnswerHook, isChatBusy, setAbortAnswerHook } from "../voice/chatBusy";
import { media, releaseMicrophone } from "../voice/media";
import { setAnswerState } from "./answerState";
import { detectSpeech } from "./speechDetection";

export const ANSWER_RECORDING_MS = 5_000;

const ANSWER_TYPES = [
  { type: "audio/webm;codecs=opus", fileName: "audio.webm" },
  { type: "audio/webm", fileName: "audio.webm" },
  { type: "audio/ogg;codecs=opus", fileName: "audio.ogg" },
  { type: "audio/mp4", fileName: "audio.mp4" },
] as const;

export interface AnswerResult {
  moved: boolean;
}

/** Ends an answer being recorded and discards it; does nothing when none records. */
export function abortAnswer(): void {
  getAbortAnswerHook()?.();
}

/** Records until 5 s have passed, the answer is aborted or the recorder fails. */
function recordFor(recorder: MediaRecorder): Promise<{ aborted: boolean }> {
  return new Promise((resolve) => {
    let aborted = false;
    const stopNow = () => {
      if (recorder.state !== "inactive") recorder.stop();
      else finish();
    };
    const finish = () => {
      clearTimeout(timer);
      resolve({ aborted });
    };
    const abort = () => {
      aborted = true;
      stopNow();
    };
    recorder.onstop = finish;
    recorder.onerror = abort;
    setAbortAnswerHook(abort);
    const timer = setTimeout(stopNow, ANSWER_RECORDING_MS);
    try {
      recorder.start();
    } catch {
      abort();
    }
  });
}

/** Records and uploads a spoken answer; gives the service's answer, or null when none was sent. */
export async function recordAnswer(nudgeId: string): Promise<AnswerResult | null> {
  if (isChatBusy() || getAbortAnswerHook() || !media().canRecord() || !getAccessToken()) return null;
  let stream: MediaStream;
  try {
    stream = await media().getMicrophone();
  } catch {
    return null;
  }
  if (isChatBusy() || getAbortAnswerHook()) {
    releaseMicrophone(stream);
    return null;
  }
  const choice = ANSWER_TYPES.find((candidate) => media().recorderSupports(candidate.type));
  let recorder: MediaRecorder;
  try {
    recorder = media().createRecorder(stream, choice ? { mimeType: choice.type } : {});
  } catch {
    releaseMicrophone(stream);
    return null;
  }
  const pieces: Blob[] = [];
  recorder.ondataavailable = (event: BlobEvent) => {
    if (event.data && event.data.size > 0) pieces.push(event.data);
  };
  const detector = detectSpeech(stream);
  setAnswerState("listening");
  const { aborted } = await recordFor(recorder);
  setAbortAnswerHook(null);
  releaseMicrophone(stream);
  const heard = detector ? detector.heard() : true;
  if (aborted || !heard || pieces.length === 0) {
    setAnswerState("idle");
    return null;
  }

  setAnswerState("sending");
  try {
    const form = new FormData();
    const type = recorder.mimeType || choice?.type || "audio/webm";
    form.append("file", new Blob(pieces, { type }), choice?.fileName ?? "audio.webm");
    return await ApiClient.upload<AnswerResult>(`/nudges/${encodeURIComponent(nudgeId)}/answer`, form);
  } catch {
    return null;
  } finally {
    setAnswerState("idle");
  }
}

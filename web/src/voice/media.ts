/*
 * The page's media facilities behind one seam, so the chat engine and the
 * nudge answers can be tested with small fakes: the microphone, the
 * recorder, audio contexts and audio elements.
 */

export interface MediaPlatform {
  /** True when the page can ask for the microphone and record it. */
  canRecord(): boolean;
  /** One mono channel with echo cancellation, noise suppression and gain control. */
  getMicrophone(): Promise<MediaStream>;
  recorderSupports(type: string): boolean;
  createRecorder(stream: MediaStream, options: MediaRecorderOptions): MediaRecorder;
  /** A new audio context, or null when the page has none or it cannot be made. */
  createAudioContext(): AudioContext | null;
  /** An audio element playing a recorded file, and the release of its object URL. */
  audioFromBlob(file: Blob): { element: HTMLAudioElement; release(): void };
}

export const MICROPHONE_CONSTRAINTS: MediaStreamConstraints = {
  audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
};

const browserMedia: MediaPlatform = {
  canRecord: () =>
    typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function" && typeof MediaRecorder !== "undefined",
  getMicrophone: () => navigator.mediaDevices.getUserMedia(MICROPHONE_CONSTRAINTS),
  recorderSupports: (type) => typeof MediaRecorder !== "undefined" && MediaRecorder.isTypeSupported(type),
  createRecorder: (stream, options) => new MediaRecorder(stream, options),
  createAudioContext: () => {
    if (typeof AudioContext === "undefined") return null;
    try {
      return new AudioContext();
    } catch {
      return null;
    }
  },
  audioFromBlob: (file) => {
    const url = URL.createObjectURL(file);
    return { element: new Audio(url), release: () => URL.revokeObjectURL(url) };
  },
};

let current: MediaPlatform = browserMedia;

export function media(): MediaPlatform {
  return current;
}

export function installMediaForTests(fake: MediaPlatform): void {
  current = fake;
}

export function resetMediaForTests(): void {
  current = browserMedia;
}

/** Ends every track of a microphone stream. */
export function releaseMicrophone(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

/** The first recording type of a preference list that the recorder supports, or undefined. */
export function chooseRecordingType(preferred: readonly string[]): string | undefined {
  return preferred.find((type) => media().recorderSupports(type));
}

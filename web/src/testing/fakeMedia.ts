/*
 * Hand-written fakes of the page's media facilities behind the media seam:
 * a microphone that can refuse by DOMException name, a recorder whose pieces
 * the test hands in, and an audio context with a clock the test moves.
 */
import { vi } from "vitest";
import { installMediaForTests, type MediaPlatform } from "../voice/media";

export class FakeTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

export class FakeStream {
  readonly tracks = [new FakeTrack()];
  getTracks() {
    return this.tracks;
  }
  get released() {
    return this.tracks.every((track) => track.stopped);
  }
}

export class FakeRecorder {
  state: "inactive" | "recording" = "inactive";
  timeslice: number | undefined;
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: (() => void) | null = null;
  /** Bytes the recorder hands over as its last piece when it stops. */
  finalPiece: Blob | null = null;

  constructor(
    readonly stream: FakeStream,
    readonly options: MediaRecorderOptions,
  ) {}

  get mimeType() {
    return this.options.mimeType ?? "";
  }

  start(timeslice?: number) {
    this.timeslice = timeslice;
    this.state = "recording";
  }

  /** A piece of `size` bytes, as the recorder delivers it while recording. */
  emit(size: number) {
    this.ondataavailable?.({ data: new Blob([new Uint8Array(size)], { type: this.mimeType }) });
  }

  stop() {
    if (this.state === "inactive") return;
    this.state = "inactive";
    queueMicrotask(() => {
      if (this.finalPiece) this.ondataavailable?.({ data: this.finalPiece });
      this.onstop?.();
    });
  }
}

export class FakeSource {
  buffer: { duration: number; samples: Float32Array } | null = null;
  startedAt: number | null = null;
  stopped = false;
  onended: (() => void) | null = null;
  connect() {}
  start(when: number) {
    this.startedAt = when;
  }
  stop() {
    this.stopped = true;
  }
  /** The buffer has played to its end. */
  end() {
    this.onended?.();
  }
}

export class FakeAnalyser {
  fftSize = 2048;
  /** The root mean square level the next reading shows. */
  level = 0;
  connect() {}
  getFloatTimeDomainData(window: Float32Array) {
    window.fill(this.level);
  }
}

export class FakeAudioContext {
  currentTime = 0;
  state: "running" | "suspended" | "closed" = "running";
  readonly destination = {};
  readonly sources: FakeSource[] = [];
  readonly analyser = new FakeAnalyser();
  resume = vi.fn(async () => {
    this.state = "running";
  });
  suspend = vi.fn(async () => {
    this.state = "suspended";
  });
  close = vi.fn(async () => {
    this.state = "closed";
  });
  createBuffer(_channels: number, length: number, rate: number) {
    const samples = new Float32Array(length);
    return {
      duration: length / rate,
      samples,
      copyToChannel: (from: Float32Array) => samples.set(from),
    };
  }
  createBufferSource() {
    const source = new FakeSource();
    this.sources.push(source);
    return source;
  }
  createMediaStreamSource() {
    return { connect() {}, disconnect() {} };
  }
  createAnalyser() {
    return this.analyser;
  }
}

export class FakeAudioElement {
  play = vi.fn(async () => undefined);
  pause = vi.fn();
  private readonly listeners = new Map<string, Array<() => void>>();
  released = false;
  constructor(readonly file: Blob) {}
  addEventListener(type: string, listener: () => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  removeEventListener(type: string, listener: () => void) {
    this.listeners.set(
      type,
      (this.listeners.get(type) ?? []).filter((candidate) => candidate !== listener),
    );
  }
  fire(type: "ended" | "error") {
    for (const listener of this.listeners.get(type) ?? []) listener();
  }
}

export interface FakeMediaOptions {
  /** A DOMException name the microphone request fails with, or a value to throw. */
  microphoneFailure?: string | unknown;
  supportedTypes?: string[];
  audioContexts?: boolean;
  /** The size of the piece every new recorder hands over when it stops. */
  finalPieceBytes?: number;
}

export function installFakeMedia(options: FakeMediaOptions = {}) {
  const state = {
    recorders: [] as FakeRecorder[],
    streams: [] as FakeStream[],
    contexts: [] as FakeAudioContext[],
    audioElements: [] as FakeAudioElement[],
    microphoneRequests: 0,
    options: { supportedTypes: ["audio/webm;codecs=opus", "audio/webm"], audioContexts: true, ...options },
    /** Holds the next microphone request until the test lets it go. */
    holdMicrophone: null as Promise<void> | null,
  };
  const fake: MediaPlatform = {
    canRecord: () => true,
    getMicrophone: async () => {
      state.microphoneRequests += 1;
      if (state.holdMicrophone) await state.holdMicrophone;
      const failure = state.options.microphoneFailure;
      if (failure !== undefined) {
        throw typeof failure === "string" ? new DOMException("refused", failure) : failure;
      }
      const stream = new FakeStream();
      state.streams.push(stream);
      return stream as unknown as MediaStream;
    },
    recorderSupports: (type) => state.options.supportedTypes.includes(type),
    createRecorder: (stream, recorderOptions) => {
      const recorder = new FakeRecorder(stream as unknown as FakeStream, recorderOptions);
      const finalBytes = state.options.finalPieceBytes;
      if (finalBytes) recorder.finalPiece = new Blob([new Uint8Array(finalBytes)], { type: recorder.mimeType });
      state.recorders.push(recorder);
      return recorder as unknown as MediaRecorder;
    },
    createAudioContext: () => {
      if (!state.options.audioContexts) return null;
      const context = new FakeAudioContext();
      state.contexts.push(context);
      return context as unknown as AudioContext;
    },
    audioFromBlob: (file) => {
      const element = new FakeAudioElement(file);
      state.audioElements.push(element);
      return {
        element: element as unknown as HTMLAudioElement,
        release: () => {
          element.released = true;
        },
      };
    },
  };
  installMediaForTests(fake);
  return state;
}

/*
 * One microphone recording of the chat: the recorder with its pieces, and
 * the streaming of those pieces to an open connection while the user talks.
 */
import { chooseRecordingType, media, releaseMicrophone } from "./media";
import type { VoiceConnection } from "./voiceSocket";

export const PREFERRED_RECORDING_TYPES = ["audio/webm;codecs=opus", "audio/webm", "audio/ogg;codecs=opus", "audio/mp4"] as const;
export const RECORDING_BITS_PER_SECOND = 64_000;
export const STREAMED_PIECE_MS = 250;
export const TOO_SHORT_MS = 500;
export const TOO_SMALL_BYTES = 1_500;

/**
 * Pieces sent to a connection while recording. `received` is the connection
 * that has taken at least one piece; `sendChain` keeps the sends in order.
 */
export class Streaming {
  active: boolean;
  received: VoiceConnection | null = null;
  sendChain: Promise<void> = Promise.resolve();

  constructor(readonly connection: VoiceConnection | null) {
    this.active = connection !== null;
  }

  /** Chains one piece's send after the earlier ones; a failed send stops streaming. */
  send(piece: Blob): void {
    const connection = this.connection;
    if (!this.active || !connection) return;
    this.sendChain = this.sendChain.then(async () => {
      if (!this.active) return;
      try {
        await connection.sendChunk(piece);
        this.received = connection;
      } catch {
        this.active = false;
      }
    });
  }

  /** Waits for every pending send (failures were already absorbed). */
  settled(): Promise<void> {
    return this.sendChain;
  }
}

export class Recording {
  readonly pieces: Blob[] = [];
  startedAt = 0;

  private constructor(
    readonly recorder: MediaRecorder,
    private readonly stream: MediaStream,
  ) {}

  /** Creates the recorder on a microphone stream; releases the stream when that fails. */
  static create(stream: MediaStream, streaming: Streaming): Recording {
    const type = chooseRecordingType(PREFERRED_RECORDING_TYPES);
    let recorder: MediaRecorder;
    try {
      recorder = media().createRecorder(
        stream,
        type ? { mimeType: type, audioBitsPerSecond: RECORDING_BITS_PER_SECOND } : { audioBitsPerSecond: RECORDING_BITS_PER_SECOND },
      );
    } catch (failure) {
      releaseMicrophone(stream);
      throw failure;
    }
    const recording = new Recording(recorder, stream);
    recorder.ondataavailable = (event: BlobEvent) => {
      if (!event.data || event.data.size === 0) return;
      recording.pieces.push(event.data);
      streaming.send(event.data);
    };
    recorder.start(streaming.active ? STREAMED_PIECE_MS : undefined);
    return recording;
  }

  get isRecording(): boolean {
    return this.recorder.state === "recording";
  }

  /** Stops the recorder and gives the whole recording; the microphone is released. */
  stop(): Promise<Blob> {
    return new Promise((resolve) => {
      const finish = () => {
        releaseMicrophone(this.stream);
        resolve(new Blob(this.pieces, { type: this.recorder.mimeType || "audio/webm" }));
      };
      if (this.recorder.state === "inactive") return finish();
      this.recorder.onstop = finish;
      this.recorder.stop();
    });
  }

  /** Ends the recording without a result (the engine is going away). */
  abandon(): void {
    this.recorder.ondataavailable = null;
    this.recorder.onstop = null;
    try {
      if (this.recorder.state !== "inactive") this.recorder.stop();
    } catch {
      // already stopped
    }
    releaseMicrophone(this.stream);
  }
}

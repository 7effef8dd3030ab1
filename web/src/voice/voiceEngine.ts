/*
 * The chat engine without React: one spoken or typed turn at a time, the
 * connection it uses, the recording, the reply wait and the playback. The
 * `useVoiceChat` hook wraps it and adds the history query.
 */
import type { QueryClient } from "@tanstack/react-query";
import { ApiClient } from "../api/client";
import { getPlatform, type Platform } from "../host/bridge";
import { setChatBusy } from "./chatBusy";
import { media, releaseMicrophone } from "./media";
import { micErrorText } from "./micErrorText";
import { PCM_FORMAT, PcmPlayer } from "./pcmPlayer";
import { Recording, Streaming, TOO_SHORT_MS, TOO_SMALL_BYTES } from "./recording";
import { openVoiceSocket, type VoiceConnection, type VoiceMessage, type VoiceMessageHandler } from "./voiceSocket";

export const REPLY_WAIT_MS = 45_000;
export const HISTORY_QUERY_KEY = ["voice-messages"] as const;

export const TOO_SHORT_TEXT = "That was too short to hear — speak for a moment before stopping.";
export const TIMED_OUT_TEXT = "The assistant took too long to respond. Please try again.";
export const UNREACHABLE_TEXT = "Couldn't reach the assistant. Check your connection.";

export type VoiceStatus = "idle" | "recording" | "sending" | "playing";

export interface VoiceEngineState {
  status: VoiceStatus;
  liveTranscript: string;
  liveReply: string;
  error: string | null;
}

export interface VoiceEngineOptions {
  queryClient: QueryClient;
  openSocket?: (handler: VoiceMessageHandler) => Promise<VoiceConnection>;
}

const IDLE: VoiceEngineState = { status: "idle", liveTranscript: "", liveReply: "", error: null };

export class VoiceEngine {
  private state: VoiceEngineState = IDLE;
  private readonly listeners = new Set<() => void>();
  private readonly queryClient: QueryClient;
  private readonly openSocket: () => Promise<VoiceConnection>;
  private platform: Platform = "web";
  private disposed = false;

  private connection: VoiceConnection | null = null;
  private connecting: Promise<VoiceConnection> | null = null;

  private recording: Recording | null = null;
  private startUnderWay = false;
  private stopRequested = false;
  private streaming = new Streaming(null);

  private playbackContext: AudioContext | null = null;
  private readonly player = new PcmPlayer(
    () => this.awakePlaybackContext(),
    () => {
      if (this.turnFinished) void this.finishTurn();
    },
  );
  private turnFinished = false;
  private replyTimer: ReturnType<typeof setTimeout> | null = null;
  /** Counts hand-overs, so a late history refetch never clears a newer turn's texts. */
  private turn = 0;

  constructor(options: VoiceEngineOptions) {
    this.queryClient = options.queryClient;
    // Always the latest handling: the connection keeps this one function.
    const handler: VoiceMessageHandler = (message) => this.handleMessage(message);
    const open = options.openSocket ?? openVoiceSocket;
    this.openSocket = () => open(handler);
  }

  // -- store ---------------------------------------------------------------

  getState = (): VoiceEngineState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(change: Partial<VoiceEngineState>): void {
    const next = { ...this.state, ...change };
    const statusChanged = next.status !== this.state.status;
    this.state = next;
    if (statusChanged) {
      setChatBusy(false);
      setChatBusy(next.status !== "idle");
      // A running context renders silence on an audio thread all day (about
      // 0.4 s of CPU every 10 s), so it sleeps while nothing plays.
      if (next.status === "idle" && !this.player.busy) void this.playbackContext?.suspend().catch(() => undefined);
    }
    for (const listener of [...this.listeners]) listener();
  }

  // -- life ----------------------------------------------------------------

  start(): void {
    this.disposed = false;
    void getPlatform().then((platform) => {
      this.platform = platform;
    });
    this.ensureSocket().catch(() => undefined);
  }

  dispose(): void {
    this.disposed = true;
    this.clearReplyTimer();
    this.forgetConnection();
    this.player.stop();
    this.recording?.abandon();
    this.recording = null;
    void this.playbackContext?.close().catch(() => undefined);
    this.playbackContext = null;
    setChatBusy(false);
  }

  // -- connection ----------------------------------------------------------

  /** The playback context, woken for audio that arrives after the turn went idle. */
  private awakePlaybackContext(): AudioContext | null {
    if (this.playbackContext?.state === "suspended") void this.playbackContext.resume().catch(() => undefined);
    return this.playbackContext;
  }

  private forgetConnection(): void {
    this.connection?.close();
    this.connection = null;
  }

  private ensureSocket(): Promise<VoiceConnection> {
    if (this.connection?.isOpen()) return Promise.resolve(this.connection);
    if (this.connection) this.forgetConnection();
    if (this.connecting) return this.connecting;
    const attempt = this.openSocket().then((connection) => {
      if (this.disposed) {
        connection.close();
        throw new Error("voice chat closed");
      }
      this.connection = connection;
      return connection;
    });
    this.connecting = attempt;
    const forget = () => {
      if (this.connecting === attempt) this.connecting = null;
    };
    attempt.then(forget, forget);
    return attempt;
  }

  // -- recording -----------------------------------------------------------

  startRecording = async (): Promise<void> => {
    if (this.startUnderWay || this.recording) return;
    this.startUnderWay = true;
    this.stopRequested = false;
    // Made or resumed inside the user's tap, so the reply may play later.
    this.playbackContext ??= media().createAudioContext();
    if (this.playbackContext?.state === "suspended") void this.playbackContext.resume().catch(() => undefined);

    let recording: Recording;
    try {
      const stream = await media().getMicrophone();
      if (this.disposed) {
        // The chat went away while the microphone was being granted.
        releaseMicrophone(stream);
        this.startUnderWay = false;
        return;
      }
      this.streaming = new Streaming(this.connection?.isOpen() ? this.connection : null);
      recording = Recording.create(stream, this.streaming);
    } catch (failure) {
      this.startUnderWay = false;
      this.update({ error: micErrorText(failure, this.platform), status: "idle" });
      return;
    }
    this.recording = recording;
    this.startUnderWay = false;
    recording.startedAt = Date.now();
    this.update({ status: "recording" });
    if (this.stopRequested) await this.finishRecording(recording, { lengthRuleApplies: false });
  };

  stopRecording = async (): Promise<void> => {
    this.stopRequested = true;
    const recording = this.recording;
    if (!recording || !recording.isRecording) return;
    await this.finishRecording(recording, { lengthRuleApplies: true });
  };

  private async finishRecording(recording: Recording, rules: { lengthRuleApplies: boolean }): Promise<void> {
    const tooShortInTime = rules.lengthRuleApplies && Date.now() - recording.startedAt < TOO_SHORT_MS;
    const blob = await recording.stop();
    if (this.recording === recording) this.recording = null;
    if (tooShortInTime || blob.size < TOO_SMALL_BYTES) {
      await this.discardStreamed();
      this.update({ error: TOO_SHORT_TEXT, status: "idle" });
      return;
    }
    await this.sendRecording(blob);
  }

  private async discardStreamed(): Promise<void> {
    const streaming = this.streaming;
    await streaming.settled();
    streaming.received?.cancelUtterance();
    this.streaming = new Streaming(null);
  }

  // -- hand-over -----------------------------------------------------------

  private async sendRecording(recording: Blob): Promise<void> {
    this.turn += 1;
    this.update({ status: "sending", error: null, liveTranscript: "", liveReply: "" });
    this.player.stop();
    this.turnFinished = false;
    this.clearReplyTimer();
    this.replyTimer = setTimeout(() => {
      this.replyTimer = null;
      this.turnFinished = true;
      this.update({ error: TIMED_OUT_TEXT, status: "idle" });
    }, REPLY_WAIT_MS);

    const streaming = this.streaming;
    await streaming.settled();
    this.streaming = new Streaming(null);
    const streamedTo = streaming.active ? streaming.connection : null;

    let connection: VoiceConnection;
    try {
      connection = await this.ensureSocket();
    } catch {
      return this.handOverFailed();
    }
    try {
      if (streamedTo === connection) {
        await connection.endUtterance(recording.type);
      } else {
        if (streaming.received === connection) connection.cancelUtterance();
        await connection.sendAudio(recording);
      }
    } catch {
      connection.close();
      if (this.connection === connection) this.connection = null;
      try {
        await (await this.ensureSocket()).sendAudio(recording);
      } catch {
        this.handOverFailed();
      }
    }
  }

  private handOverFailed(): void {
    this.forgetConnection();
    this.clearReplyTimer();
    this.update({ error: UNREACHABLE_TEXT, status: "idle" });
  }

  private clearReplyTimer(): void {
    if (this.replyTimer !== null) clearTimeout(this.replyTimer);
    this.replyTimer = null;
  }

  // -- reply ---------------------------------------------------------------

  handleMessage(message: VoiceMessage): void {
    if (this.disposed) return;
    const text = typeof message.text === "string" ? message.text : "";
    switch (message.type) {
      case "transcript":
        this.update({ liveTranscript: text });
        break;
      case "delta":
        this.update({ liveReply: this.state.liveReply + text });
        break;
      case "response":
        if (text) this.update({ liveReply: text });
        break;
      case "audio_chunk":
        if (message.format === PCM_FORMAT && message.bytes instanceof Uint8Array && this.player.play(message.bytes)) {
          this.update({ status: "playing" });
        }
        break;
      case "error":
        this.update({ error: typeof message.message === "string" ? message.message : "" });
        this.endOfReply();
        break;
      case "done":
        this.endOfReply();
        break;
    }
  }

  private endOfReply(): void {
    this.turnFinished = true;
    this.clearReplyTimer();
    void this.queryClient.invalidateQueries({ queryKey: ["tasks"] });
    void this.queryClient.invalidateQueries({ queryKey: ["goals"] });
    if (!this.player.busy) void this.finishTurn();
  }

  private async finishTurn(): Promise<void> {
    this.clearReplyTimer();
    this.update({ status: "idle" });
    const turn = this.turn;
    await this.queryClient.refetchQueries({ queryKey: HISTORY_QUERY_KEY });
    // The stored messages now stand where the live ones were.
    if (turn === this.turn && !this.disposed) this.update({ liveTranscript: "", liveReply: "" });
  }

  // -- typed messages ------------------------------------------------------

  sendText = async (text: string): Promise<void> => {
    const trimmed = text.trim();
    if (!trimmed || this.state.status !== "idle") return;
    this.update({ status: "sending", error: null });
    try {
      await ApiClient.post("/voice/chat", { text: trimmed });
      await this.queryClient.refetchQueries({ queryKey: HISTORY_QUERY_KEY });
    } finally {
      void this.queryClient.invalidateQueries({ queryKey: ["tasks"] });
      void this.queryClient.invalidateQueries({ queryKey: ["goals"] });
      this.update({ status: "idle" });
    }
  };
}

import { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getPlatform } from "../host/bridge";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeMedia, type FakeRecorder } from "../testing/fakeMedia";
import { installFakeService, json } from "../testing/fakeService";
import { isChatBusy, setAbortAnswerHook } from "./chatBusy";
import { REPLY_WAIT_MS, TIMED_OUT_TEXT, TOO_SHORT_TEXT, UNREACHABLE_TEXT, VoiceEngine, type VoiceStatus } from "./voiceEngine";
import type { VoiceConnection } from "./voiceSocket";

type Frame = { chunk: number } | { end: string } | { cancel: true } | { audio: number };

/** A connection that records what the engine sends, in order. */
class FakeConnection implements VoiceConnection {
  open = true;
  frames: Frame[] = [];
  failChunkAt: number | null = null;
  failAudio = false;
  closed = false;
  async sendChunk(piece: Blob) {
    if (!this.open || this.frames.filter((frame) => "chunk" in frame).length + 1 === this.failChunkAt) {
      throw new Error("voice ws not open");
    }
    this.frames.push({ chunk: piece.size });
  }
  async endUtterance(mime: string) {
    if (!this.open) throw new Error("voice ws not open");
    this.frames.push({ end: mime });
  }
  cancelUtterance() {
    if (this.open) this.frames.push({ cancel: true });
  }
  async sendAudio(recording: Blob) {
    if (!this.open || this.failAudio) throw new Error("voice ws not open");
    this.frames.push({ audio: recording.size }, { end: recording.type });
  }
  isOpen() {
    return this.open && !this.closed;
  }
  close() {
    this.closed = true;
  }
}

let media: ReturnType<typeof installFakeMedia>;
let queryClient: QueryClient;
let connections: FakeConnection[];
/** What the next open attempts give: a connection, or a failure. */
let openResults: Array<"fail" | FakeConnection>;
let engine: VoiceEngine;
let statuses: VoiceStatus[];

function makeEngine() {
  engine = new VoiceEngine({
    queryClient,
    openSocket: async () => {
      const next = openResults.shift() ?? new FakeConnection();
      if (next === "fail") throw new Error("voice ws failed to open");
      connections.push(next);
      return next;
    },
  });
  statuses = [];
  engine.subscribe(() => {
    const status = engine.getState().status;
    if (statuses.at(-1) !== status) statuses.push(status);
  });
  engine.start();
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const recorder = (): FakeRecorder => media.recorders.at(-1)!;

async function record(options: { ms: number; pieces?: number[]; finalPiece?: number }) {
  await engine.startRecording();
  for (const size of options.pieces ?? []) recorder().emit(size);
  if (options.finalPiece) recorder().finalPiece = new Blob([new Uint8Array(options.finalPiece)], { type: recorder().mimeType });
  await vi.advanceTimersByTimeAsync(options.ms);
  await engine.stopRecording();
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  media = installFakeMedia();
  queryClient = new QueryClient();
  vi.spyOn(queryClient, "invalidateQueries");
  vi.spyOn(queryClient, "refetchQueries");
  connections = [];
  openResults = [];
});
afterEach(() => {
  engine.dispose();
  vi.useRealTimers();
});

describe("handing a recording over", () => {
  it("streams 250 ms pieces to the open connection and sends only the end at stop", async () => {
    makeEngine();
    await flush();
    await record({ ms: 800, pieces: [1_000, 1_000] });
    expect(recorder().timeslice).toBe(250);
    expect(recorder().options).toEqual({ mimeType: "audio/webm;codecs=opus", audioBitsPerSecond: 64_000 });
    expect(connections[0].frames).toEqual([{ chunk: 1_000 }, { chunk: 1_000 }, { end: "audio/webm;codecs=opus" }]);
    expect(engine.getState().status).toBe("sending");
    expect(media.streams[0].released).toBe(true);
  });

  it("without an open connection records one piece and sends it whole, then the end", async () => {
    openResults = ["fail"];
    makeEngine();
    await flush();
    await record({ ms: 800, finalPiece: 2_000 });
    expect(recorder().timeslice).toBeUndefined();
    expect(connections[0].frames).toEqual([{ audio: 2_000 }, { end: "audio/webm;codecs=opus" }]);
  });

  it("a piece that fails to send stops streaming: the sent pieces are cancelled and the whole recording goes", async () => {
    openResults = [Object.assign(new FakeConnection(), { failChunkAt: 2 })];
    makeEngine();
    await flush();
    await record({ ms: 800, pieces: [900, 900, 900] });
    expect(connections[0].frames).toEqual([{ chunk: 900 }, { cancel: true }, { audio: 2_700 }, { end: "audio/webm;codecs=opus" }]);
  });

  it("when the streaming connection dropped, the whole recording goes over a new one", async () => {
    makeEngine();
    await flush();
    await engine.startRecording();
    recorder().emit(1_000);
    await flush();
    connections[0].open = false;
    recorder().emit(1_000);
    await vi.advanceTimersByTimeAsync(800);
    await engine.stopRecording();
    await flush();
    expect(connections[0].frames).toEqual([{ chunk: 1_000 }]);
    expect(connections[1].frames).toEqual([{ audio: 2_000 }, { end: "audio/webm;codecs=opus" }]);
  });

  it.each([
    ["400 ms and 5,000 bytes", 400, 5_000],
    ["2 s and 1,000 bytes", 2_000, 1_000],
  ])("a recording of %s is too short: streamed audio cancelled, nothing sent", async (_case, ms, bytes) => {
    makeEngine();
    await flush();
    await record({ ms, pieces: [bytes] });
    expect(connections[0].frames).toEqual([{ chunk: bytes }, { cancel: true }]);
    expect(engine.getState()).toMatchObject({ status: "idle", error: TOO_SHORT_TEXT });
  });

  it("a stop asked for while the microphone is being granted stops at once; only the byte rule applies", async () => {
    makeEngine();
    await flush();
    let grant!: () => void;
    media.holdMicrophone = new Promise((resolve) => (grant = resolve));
    const starting = engine.startRecording();
    await engine.stopRecording();
    media.holdMicrophone = null;
    media.options.finalPieceBytes = 1_600;
    grant();
    await starting;
    await flush();
    expect(connections[0].frames.at(-1)).toEqual({ end: "audio/webm;codecs=opus" });
    expect(engine.getState().error).toBeNull();
  });

  it("when sending fails twice: 'Couldn't reach the assistant'", async () => {
    openResults = ["fail", Object.assign(new FakeConnection(), { failAudio: true }), "fail"];
    makeEngine();
    await flush();
    await record({ ms: 800, finalPiece: 2_000 });
    expect(connections[0].closed).toBe(true);
    expect(engine.getState()).toMatchObject({ status: "idle", error: UNREACHABLE_TEXT });
    await vi.advanceTimersByTimeAsync(REPLY_WAIT_MS);
    expect(engine.getState().error).toBe(UNREACHABLE_TEXT);
  });
});

describe("the reply", () => {
  async function handedOver() {
    makeEngine();
    await flush();
    await record({ ms: 800, pieces: [2_000] });
  }
  const pcm = (bytes: number) => ({ type: "audio_chunk", seq: 0, format: "pcm_s16le_24000", bytes: new Uint8Array(bytes) });

  it("builds the live texts, plays audio, and ends with the history refetched before the texts clear", async () => {
    await handedOver();
    engine.handleMessage({ type: "transcript", text: "move the report" });
    engine.handleMessage({ type: "delta", text: "Done, " });
    engine.handleMessage({ type: "delta", text: "moved." });
    engine.handleMessage({ type: "response", text: "" });
    engine.handleMessage({ type: "timing", ms: 3 });
    expect(engine.getState()).toMatchObject({ liveTranscript: "move the report", liveReply: "Done, moved." });
    engine.handleMessage({ type: "response", text: "Done — moved." });
    engine.handleMessage(pcm(4_800));
    expect(engine.getState()).toMatchObject({ status: "playing", liveReply: "Done — moved." });
    engine.handleMessage({ type: "done" });
    expect(queryClient.invalidateQueries).toHaveBeenCalledWith({ queryKey: ["tasks"] });
    expect(queryClient.invalidateQueries).toHaveBeenCalledWith({ queryKey: ["goals"] });
    expect(engine.getState().status).toBe("playing");

    media.contexts[0].sources[0].end();
    expect(engine.getState().status).toBe("idle");
    expect(queryClient.refetchQueries).toHaveBeenCalledWith({ queryKey: ["voice-messages"] });
    await flush();
    expect(engine.getState()).toMatchObject({ liveTranscript: "", liveReply: "" });
    expect(statuses).toEqual(["recording", "sending", "playing", "idle"]);
  });

  it("a chunk of another format is not played and leaves the status alone", async () => {
    await handedOver();
    engine.handleMessage({ ...pcm(100), format: "mp3" });
    expect(media.contexts[0].sources).toHaveLength(0);
    expect(engine.getState().status).toBe("sending");
  });

  it("'done' before any audio ends the turn at once; late audio still plays and ends with another refetch", async () => {
    await handedOver();
    engine.handleMessage({ type: "done" });
    expect(engine.getState().status).toBe("idle");
    engine.handleMessage(pcm(480));
    expect(engine.getState().status).toBe("playing");
    media.contexts[0].sources[0].end();
    expect(engine.getState().status).toBe("idle");
    const historyRefetches = vi
      .mocked(queryClient.refetchQueries)
      .mock.calls.filter(([filters]) => JSON.stringify(filters) === JSON.stringify({ queryKey: ["voice-messages"] }));
    expect(historyRefetches).toHaveLength(2);
  });

  it("the playback context sleeps once the reply has played out and wakes for late audio and the next turn", async () => {
    await handedOver();
    engine.handleMessage(pcm(480));
    engine.handleMessage({ type: "done" });
    const context = media.contexts[0];
    expect(context.suspend).not.toHaveBeenCalled();
    context.sources[0].end();
    expect(engine.getState().status).toBe("idle");
    expect(context.suspend).toHaveBeenCalledTimes(1);
    await flush();
    engine.handleMessage(pcm(480));
    expect(context.resume).toHaveBeenCalledTimes(1);
    expect(engine.getState().status).toBe("playing");
    context.sources[1].end();
    await flush();
    expect(context.state).toBe("suspended");
    await record({ ms: 800, pieces: [2_000] });
    expect(context.resume).toHaveBeenCalledTimes(2);
  });

  it("an 'error' message shows its text and ends the turn like 'done'", async () => {
    await handedOver();
    engine.handleMessage({ type: "error", message: "No speech detected" });
    expect(engine.getState()).toMatchObject({ status: "idle", error: "No speech detected" });
    expect(queryClient.invalidateQueries).toHaveBeenCalledWith({ queryKey: ["tasks"] });
  });

  it("no reply within 45 s: the time-out text, live texts kept, no history refetch", async () => {
    await handedOver();
    engine.handleMessage({ type: "transcript", text: "hello" });
    await vi.advanceTimersByTimeAsync(REPLY_WAIT_MS - 1);
    expect(engine.getState().status).toBe("sending");
    await vi.advanceTimersByTimeAsync(1);
    expect(engine.getState()).toMatchObject({ status: "idle", error: TIMED_OUT_TEXT, liveTranscript: "hello" });
    expect(queryClient.refetchQueries).not.toHaveBeenCalled();
  });
});

describe("the microphone", () => {
  it.each([
    [
      "NotAllowedError",
      "windows",
      "Microphone access is blocked. Allow it in Windows Settings → Privacy & security → Microphone, then try again.",
    ],
    ["SecurityError", "macos", "Microphone access is blocked. Allow it in System Settings → Privacy & Security → Microphone, then try again."],
    [
      "NotAllowedError",
      "linux",
      "Microphone access was denied. Check that a microphone input exists in your system sound settings, then try again.",
    ],
    [
      "NotAllowedError",
      "ios",
      "Microphone access is blocked. Allow microphone access for this app in your browser or system settings, then try again.",
    ],
    ["NotFoundError", "linux", "No microphone was found. Connect one and try again."],
    ["OverconstrainedError", "windows", "No microphone was found. Connect one and try again."],
    ["NotReadableError", "linux", "The microphone is in use by another app. Close it and try again."],
    ["AbortError", "linux", "Could not start recording. Check your microphone and try again."],
  ])("%s on %s", async (name, platform, text) => {
    installFakeHost({}, { platform });
    await getPlatform();
    media.options.microphoneFailure = name;
    makeEngine();
    await flush();
    await engine.startRecording();
    expect(engine.getState()).toMatchObject({ status: "idle", error: text });
  });

  it("a failure that is not an error object gives the general text", async () => {
    media.options.microphoneFailure = { reason: "odd" };
    makeEngine();
    await engine.startRecording();
    expect(engine.getState().error).toBe("Could not start recording. Check your microphone and try again.");
  });

  it("without a supported type the recorder picks its own, and the recording is typed audio/webm", async () => {
    media.options.supportedTypes = [];
    openResults = ["fail"];
    makeEngine();
    await flush();
    await record({ ms: 800, finalPiece: 2_000 });
    expect(recorder().options).toEqual({ audioBitsPerSecond: 64_000 });
    expect(connections[0].frames).toEqual([{ audio: 2_000 }, { end: "audio/webm" }]);
  });
});

describe("going away", () => {
  it("releases a microphone granted after the chat went away, and closes the playback context", async () => {
    makeEngine();
    await flush();
    let grant!: () => void;
    media.holdMicrophone = new Promise((resolve) => (grant = resolve));
    const starting = engine.startRecording();
    engine.dispose();
    media.holdMicrophone = null;
    grant();
    await starting;
    expect(media.streams[0].released).toBe(true);
    expect(media.recorders).toHaveLength(0);
    expect(media.contexts[0].close).toHaveBeenCalled();
    expect(connections[0].closed).toBe(true);
  });
});

describe("the chat-busy flag", () => {
  it("is set while recording, sending or playing and aborts a spoken answer the moment it turns on", async () => {
    const abortAnswer = vi.fn();
    setAbortAnswerHook(abortAnswer);
    makeEngine();
    await flush();
    await engine.startRecording();
    expect(isChatBusy()).toBe(true);
    expect(abortAnswer).toHaveBeenCalledTimes(1);
    engine.dispose();
    expect(isChatBusy()).toBe(false);
  });
});

describe("typed messages", () => {
  it("posts the trimmed text, refetches the history and returns to idle", async () => {
    const service = installFakeService({ "POST /voice/chat": json(200, { reply: "ok" }) });
    makeEngine();
    const sending = engine.sendText("  plan my day ");
    expect(engine.getState().status).toBe("sending");
    await sending;
    expect(service.sent("POST /voice/chat")[0].body).toEqual({ text: "plan my day" });
    expect(queryClient.refetchQueries).toHaveBeenCalledWith({ queryKey: ["voice-messages"] });
    expect(queryClient.invalidateQueries).toHaveBeenCalledWith({ queryKey: ["goals"] });
    expect(engine.getState().status).toBe("idle");
  });

  it("blanks, or a status other than idle, send nothing", async () => {
    const service = installFakeService();
    makeEngine();
    await engine.sendText("   ");
    await engine.startRecording();
    await engine.sendText("hello");
    expect(service.requests).toHaveLength(0);
  });

  it("a failure goes to the caller; status idle and tasks refetched all the same", async () => {
    installFakeService({ "POST /voice/chat": json(503, { detail: "down" }) });
    makeEngine();
    await expect(engine.sendText("hello")).rejects.toMatchObject({ status: 503 });
    expect(engine.getState().status).toBe("idle");
    expect(queryClient.invalidateQueries).toHaveBeenCalledWith({ queryKey: ["tasks"] });
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setAccessToken } from "../api/session";
import { FakeStream, installFakeMedia } from "../testing/fakeMedia";
import { installFakeService, json } from "../testing/fakeService";
import { setChatBusy } from "../voice/chatBusy";
import { getAnswerState, subscribeAnswerState, type AnswerState } from "./answerState";
import { detectSpeech, MEASURE_INTERVAL_MS } from "./speechDetection";
import { abortAnswer, ANSWER_RECORDING_MS, recordAnswer } from "./voiceAnswer";

let media: ReturnType<typeof installFakeMedia>;

beforeEach(() => {
  vi.useFakeTimers();
  media = installFakeMedia({ finalPieceBytes: 3_000 });
  setAccessToken("at");
});
afterEach(() => vi.useRealTimers());

/** Drives the analyser through levels, one per 40 ms measurement. */
async function measure(levels: number[]) {
  for (const level of levels) {
    media.contexts.at(-1)!.analyser.level = level;
    await vi.advanceTimersByTimeAsync(MEASURE_INTERVAL_MS);
  }
}

describe("detectSpeech", () => {
  it.each([
    ["three loud, two in a row", [0.05, 0.05, 0, 0.05], true],
    ["three loud, none in a row", [0.05, 0, 0.05, 0, 0.05], false],
    ["two loud in a row", [0.05, 0.05, 0], false],
    ["silence", [0, 0.01, 0.019, 0], false],
    ["just above the loud level", [0.0201, 0.0201, 0.0201], true],
  ])("%s: heard %s", async (_case, levels, heard) => {
    const detector = detectSpeech(new FakeStream() as unknown as MediaStream)!;
    await measure(levels);
    expect(detector.heard()).toBe(heard);
    expect(media.contexts[0].close).toHaveBeenCalled();
  });

  it("skips measurements while the context is not running; none at all counts as heard", async () => {
    const detector = detectSpeech(new FakeStream() as unknown as MediaStream)!;
    media.contexts[0].state = "suspended";
    await measure([0, 0, 0, 0]);
    expect(detector.heard()).toBe(true);
  });

  it("without an audio context there is no detector", () => {
    media.options.audioContexts = false;
    expect(detectSpeech(new FakeStream() as unknown as MediaStream)).toBeNull();
  });
});

describe("recordAnswer", () => {
  function trackStates() {
    const states: AnswerState[] = [];
    subscribeAnswerState(() => states.push(getAnswerState()));
    return states;
  }

  it("records 5 s, uploads the spoken answer as audio.webm and gives the service's answer", async () => {
    const service = installFakeService({ "POST /nudges/n1/answer": json(200, { moved: true }) });
    const states = trackStates();
    const answer = recordAnswer("n1");
    await vi.advanceTimersByTimeAsync(0);
    expect(media.recorders[0].options).toEqual({ mimeType: "audio/webm;codecs=opus" });
    await measure([0.1, 0.1, 0.1]);
    await vi.advanceTimersByTimeAsync(ANSWER_RECORDING_MS);
    await expect(answer).resolves.toEqual({ moved: true });
    const file = (service.sent("POST /nudges/n1/answer")[0].body as FormData).get("file") as File;
    expect(file.name).toBe("audio.webm");
    expect(file.type).toBe("audio/webm;codecs=opus");
    expect(file.size).toBe(3_000);
    expect(states).toEqual(["listening", "sending", "idle"]);
    expect(media.streams[0].released).toBe(true);
  });

  it("5 s of silence is not uploaded", async () => {
    const service = installFakeService();
    const answer = recordAnswer("n1");
    await vi.advanceTimersByTimeAsync(0);
    await measure(Array(125).fill(0));
    await expect(answer).resolves.toBeNull();
    expect(service.requests).toHaveLength(0);
    expect(getAnswerState()).toBe("idle");
  });

  it("the chat turning busy aborts and discards the answer", async () => {
    const service = installFakeService();
    const answer = recordAnswer("n1");
    await vi.advanceTimersByTimeAsync(0);
    await measure([0.1, 0.1, 0.1]);
    setChatBusy(true);
    await expect(answer).resolves.toBeNull();
    expect(service.requests).toHaveLength(0);
    expect(media.streams[0].released).toBe(true);
  });

  it.each([
    ["the chat is busy", () => setChatBusy(true)],
    ["the user has signed out", () => setAccessToken(null)],
    ["the microphone is refused", () => (media.options.microphoneFailure = "NotAllowedError")],
  ])("gives nothing when %s", async (_case, arrange) => {
    arrange();
    await expect(recordAnswer("n1")).resolves.toBeNull();
    expect(getAnswerState()).toBe("idle");
  });

  it("only one answer records at a time, and abortAnswer ends it", async () => {
    const first = recordAnswer("n1");
    await vi.advanceTimersByTimeAsync(0);
    await expect(recordAnswer("n2")).resolves.toBeNull();
    abortAnswer();
    await expect(first).resolves.toBeNull();
    expect(media.microphoneRequests).toBe(1);
  });

  it("an upload failure gives nothing and returns to idle", async () => {
    installFakeService({ "POST /nudges/n1/answer": json(500) });
    const answer = recordAnswer("n1");
    await vi.advanceTimersByTimeAsync(ANSWER_RECORDING_MS);
    await expect(answer).resolves.toBeNull();
    expect(getAnswerState()).toBe("idle");
  });
});

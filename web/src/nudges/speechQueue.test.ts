import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setAccessToken } from "../api/session";
import { eventWait } from "../testing/eventWait";
import { installFakeMedia, type FakeAudioElement } from "../testing/fakeMedia";
import { installFakeService, json, type RecordedRequest } from "../testing/fakeService";
import { NudgeSpeechQueue, stopNudgeSpeech } from "./speechQueue";

const speech = json(200, { audio_base64: btoa("RIFFdata"), audio_format: "wav" });
let media: ReturnType<typeof installFakeMedia>;
let service: ReturnType<typeof installFakeService>;

const spokenIds = () => service.requests.map((request: RecordedRequest) => request.path.split("/")[2]);
const element = async (index: number): Promise<FakeAudioElement> => {
  await vi.waitFor(() => expect(media.audioElements.length).toBeGreaterThan(index), eventWait);
  return media.audioElements[index];
};

beforeEach(() => {
  media = installFakeMedia();
  service = installFakeService({ "POST /nudges/a/speak": speech, "POST /nudges/b/speak": speech, "POST /nudges/c/speak": speech });
  setAccessToken("at");
});
afterEach(() => vi.useRealTimers());

describe("NudgeSpeechQueue", () => {
  it("speaks one nudge at a time, runs its action after the speech and only then takes the next", async () => {
    const order: string[] = [];
    NudgeSpeechQueue.enqueue("a", async () => void order.push("answer a"));
    NudgeSpeechQueue.enqueue("b");
    NudgeSpeechQueue.enqueue("a");
    const first = await element(0);
    expect(first.file.type).toBe("audio/wav");
    expect(spokenIds()).toEqual(["a"]);
    first.fire("ended");
    const second = await element(1);
    expect(order).toEqual(["answer a"]);
    expect(first.released).toBe(true);
    second.fire("ended");
    await vi.waitFor(() => expect(second.released).toBe(true), eventWait);
    expect(spokenIds()).toEqual(["a", "b"]);
    expect(NudgeSpeechQueue.wasQueued("a")).toBe(true);
    expect(NudgeSpeechQueue.wasQueued("c")).toBe(false);
  });

  it.each([
    ["NotAllowedError", true],
    ["NotSupportedError", false],
  ])("a play rejected with %s waits for a gesture: %s", async (name, waits) => {
    const answer = vi.fn(async () => undefined);
    media.audioElements.push = function pushRefusing(this: FakeAudioElement[], ...items: FakeAudioElement[]) {
      for (const item of items) if (this.length === 0) item.play.mockRejectedValueOnce(new DOMException("x", name));
      return Array.prototype.push.apply(this, items);
    };
    NudgeSpeechQueue.enqueue("a", answer);
    NudgeSpeechQueue.enqueue("b");
    await element(0);
    await vi.waitFor(() => expect(media.audioElements[0].released).toBe(true), eventWait);
    if (waits) {
      expect(spokenIds()).toEqual(["a"]);
      document.body.click();
      (await element(1)).fire("ended");
      await vi.waitFor(() => expect(answer).toHaveBeenCalledTimes(1), eventWait);
      expect(spokenIds().slice(0, 2)).toEqual(["a", "a"]);
    } else {
      // Dropped: no answer for it, and the next nudge is spoken.
      await vi.waitFor(() => expect(spokenIds()).toEqual(["a", "b"]), eventWait);
      expect(answer).not.toHaveBeenCalled();
    }
  });

  it("a failed speak request or audio that fails drops that nudge and its answer", async () => {
    const answer = vi.fn(async () => undefined);
    service.routes["POST /nudges/a/speak"] = json(500);
    NudgeSpeechQueue.enqueue("a", answer);
    NudgeSpeechQueue.enqueue("b", answer);
    (await element(0)).fire("error");
    NudgeSpeechQueue.enqueue("c");
    await element(1);
    expect(spokenIds()).toEqual(["a", "b", "c"]);
    expect(answer).not.toHaveBeenCalled();
  });

  it.each([
    ["text that is not Base64", { audio_base64: "%% not base64 %%", audio_format: "wav" }],
    ["no audio at all", { audio_format: "wav" }],
    ["an answer that is no object", "speech"],
  ])("a speak answer whose audio cannot be decoded (%s) drops that nudge and its answer; the next is spoken", async (_case, body) => {
    const answerA = vi.fn(async () => undefined);
    const answerB = vi.fn(async () => undefined);
    service.routes["POST /nudges/a/speak"] = json(200, body);
    NudgeSpeechQueue.enqueue("a", answerA);
    NudgeSpeechQueue.enqueue("b", answerB);
    (await element(0)).fire("ended");
    await vi.waitFor(() => expect(answerB).toHaveBeenCalledTimes(1), eventWait);
    expect(spokenIds()).toEqual(["a", "b"]);
    expect(media.audioElements).toHaveLength(1);
    expect(answerA).not.toHaveBeenCalled();
  });

  it("after sign-out nothing more is asked for, played or answered", async () => {
    const answer = vi.fn(async () => undefined);
    NudgeSpeechQueue.enqueue("a", answer);
    NudgeSpeechQueue.enqueue("b");
    const playing = await element(0);
    setAccessToken(null);
    stopNudgeSpeech();
    expect(playing.pause).toHaveBeenCalled();
    playing.fire("ended");
    NudgeSpeechQueue.enqueue("c");
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(spokenIds()).toEqual(["a"]);
    expect(answer).not.toHaveBeenCalled();
  });
});

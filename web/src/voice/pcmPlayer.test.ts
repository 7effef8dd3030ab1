import { describe, expect, it, vi } from "vitest";
import { FakeAudioContext } from "../testing/fakeMedia";
import { PcmPlayer } from "./pcmPlayer";

function player(context: FakeAudioContext | null = new FakeAudioContext()) {
  const drained = vi.fn();
  return { player: new PcmPlayer(() => context as unknown as AudioContext | null, drained), context: context!, drained };
}

const samplesOf = (context: FakeAudioContext, index: number) => Array.from(context.sources[index].buffer!.samples);

describe("PcmPlayer", () => {
  it("turns little-endian 16-bit samples into values divided by 32768", () => {
    const { player: pcm, context } = player();
    // 0x4000 = 16384, 0x8000 = -32768, 0xffff = -1
    expect(pcm.play(new Uint8Array([0x00, 0x40, 0x00, 0x80, 0xff, 0xff]))).toBe(true);
    expect(samplesOf(context, 0)).toEqual([0.5, -1, -1 / 32768]);
  });

  it("carries an odd byte into the next chunk; a lone byte plays nothing", () => {
    const { player: pcm, context } = player();
    expect(pcm.play(new Uint8Array([0x00, 0x40, 0x00]))).toBe(true); // one sample, 0x00 carried
    expect(samplesOf(context, 0)).toEqual([0.5]);
    expect(pcm.play(new Uint8Array([0x40]))).toBe(true); // carried 0x00 + 0x40
    expect(samplesOf(context, 1)).toEqual([0.5]);
    expect(pcm.play(new Uint8Array([0x01]))).toBe(false);
    expect(context.sources).toHaveLength(2);
  });

  it("schedules chunks back to back, the first 0.08 s ahead of the clock", () => {
    const { player: pcm, context } = player();
    context.currentTime = 10;
    pcm.play(new Uint8Array(4_800)); // 2,400 samples = 0.1 s
    pcm.play(new Uint8Array(2_400)); // 0.05 s
    context.currentTime = 10.5; // the schedule ran dry: start from the clock again
    pcm.play(new Uint8Array(480));
    expect(context.sources.map((source) => source.startedAt)).toEqual([10.08, 10.18, 10.58]);
    expect(context.sources[1].startedAt).toBeCloseTo(10.18, 10);
  });

  it("reports drained when the last scheduled buffer ends, and stop forgets everything", () => {
    const { player: pcm, context, drained } = player();
    pcm.play(new Uint8Array(4));
    pcm.play(new Uint8Array(4));
    context.sources[0].end();
    expect(drained).not.toHaveBeenCalled();
    context.sources[1].end();
    expect(drained).toHaveBeenCalledTimes(1);
    expect(pcm.busy).toBe(false);

    pcm.play(new Uint8Array(3));
    pcm.stop();
    expect(context.sources[2].stopped).toBe(true);
    expect(pcm.busy).toBe(false);
    context.sources[2].end();
    expect(drained).toHaveBeenCalledTimes(1);
    // The carried byte was dropped and the schedule starts from the clock.
    context.currentTime = 1;
    pcm.play(new Uint8Array([0x00, 0x40]));
    expect(samplesOf(context, 3)).toEqual([0.5]);
    expect(context.sources[3].startedAt).toBeCloseTo(1.08, 10);
  });

  it("drops chunks while there is no playback context", () => {
    const drained = vi.fn();
    expect(new PcmPlayer(() => null, drained).play(new Uint8Array(4))).toBe(false);
  });
});

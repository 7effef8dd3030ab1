/*
 * Plays the spoken reply as it arrives: raw signed 16-bit little-endian mono
 * PCM at 24 kHz, each chunk scheduled right after the previous one (or a
 * short lead from now), so the reply starts early and plays without gaps.
 */

export const PCM_FORMAT = "pcm_s16le_24000";
export const SAMPLE_RATE = 24_000;
export const PLAYBACK_LEAD_S = 0.08;

export class PcmPlayer {
  private readonly scheduled = new Set<AudioBufferSourceNode>();
  private nextStart = 0;
  private carried: number | null = null;

  /**
   * @param context the playback context, or null while none was made
   * @param onDrained called whenever the last scheduled buffer has ended
   */
  constructor(
    private readonly context: () => AudioContext | null,
    private readonly onDrained: () => void,
  ) {}

  /** True while any buffer is scheduled or playing. */
  get busy(): boolean {
    return this.scheduled.size > 0;
  }

  /** Schedules one chunk; gives false when nothing was scheduled (no context, or under one sample). */
  play(chunk: Uint8Array): boolean {
    const context = this.context();
    if (!context) return false;
    let bytes = chunk;
    if (this.carried !== null) {
      bytes = new Uint8Array(chunk.length + 1);
      bytes[0] = this.carried;
      bytes.set(chunk, 1);
      this.carried = null;
    }
    const evenLength = bytes.length - (bytes.length % 2);
    if (evenLength !== bytes.length) this.carried = bytes[bytes.length - 1];
    if (evenLength === 0) return false;

    const view = new DataView(bytes.buffer, bytes.byteOffset, evenLength);
    const samples = new Float32Array(evenLength / 2);
    for (let index = 0; index < samples.length; index++) samples[index] = view.getInt16(index * 2, true) / 32768;
    const buffer = context.createBuffer(1, samples.length, SAMPLE_RATE);
    buffer.copyToChannel(samples, 0);

    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    const startAt = Math.max(context.currentTime + PLAYBACK_LEAD_S, this.nextStart);
    this.nextStart = startAt + buffer.duration;
    source.onended = () => {
      this.scheduled.delete(source);
      if (this.scheduled.size === 0) this.onDrained();
    };
    this.scheduled.add(source);
    source.start(startAt);
    return true;
  }

  /** Silences everything scheduled and forgets the schedule. */
  stop(): void {
    for (const source of this.scheduled) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // never started or already stopped
      }
    }
    this.scheduled.clear();
    this.carried = null;
    this.nextStart = 0;
  }
}

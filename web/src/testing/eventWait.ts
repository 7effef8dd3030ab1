/**
 * How long a unit test waits for something that should happen (an element,
 * a request, a socket): far above what that takes on a busy two-core machine.
 * A wait ends as soon as what it waits for is there, so this costs nothing
 * when things work; it only bounds how long a broken test takes to fail.
 */
export const EVENT_WAIT_MS = 20_000;

/** The options that give `vi.waitFor` and Testing Library's waits that bound. */
export const eventWait = { timeout: EVENT_WAIT_MS };

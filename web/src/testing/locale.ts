import { beforeEach, vi } from "vitest";

const localeMethods = ["toLocaleString", "toLocaleDateString", "toLocaleTimeString"] as const;

/**
 * Runs the tests' dates in one locale, whatever the machine's: `Date`'s
 * locale methods, called without a locale (the user's, in the page), take
 * `locale`. Set anew before each test, since the runner restores spies after it.
 */
export function usePinnedLocale(locale: string): void {
  beforeEach(() => {
    for (const method of localeMethods) {
      const original = Date.prototype[method];
      vi.spyOn(Date.prototype, method).mockImplementation(function (
        this: Date,
        requested?: Intl.LocalesArgument,
        options?: Intl.DateTimeFormatOptions,
      ) {
        return original.call(this, requested ?? locale, options);
      });
    }
  });
}

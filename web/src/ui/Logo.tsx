/** The product mark: the page icon's design, drawn inline. */
export function Logo({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 512 512" className={className} aria-hidden="true">
      <rect width="512" height="512" rx="112" fill="var(--color-accent)" />
      <path fill="#ffffff" d="M380.8 143.6A168 168 0 1 0 380.8 368.4L333.3 325.6A104 104 0 1 1 333.3 186.4Z" />
    </svg>
  );
}

import type { ReactNode } from "react";

/** The full-screen card of the account screens and the update gate. */
export function CardScreen({ title, subtitle, children }: { title: string; subtitle?: ReactNode; children?: ReactNode }) {
  return (
    <main className="flex min-h-screen items-center justify-center bg-surface px-4 py-10">
      <div className="w-full max-w-sm rounded-xl border border-border bg-surface-raised p-6">
        <h1 className="text-lg font-semibold text-text-primary">{title}</h1>
        {subtitle !== undefined && <p className="mt-1 text-sm text-text-secondary">{subtitle}</p>}
        {children !== undefined && <div className="mt-5">{children}</div>}
      </div>
    </main>
  );
}

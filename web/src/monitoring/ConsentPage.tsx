import { Link } from "react-router";

/** The monitoring consent choice. Placeholder. */
export function ConsentPage() {
  return (
    <main className="min-h-screen bg-surface p-6">
      <h1 className="text-lg font-semibold">Activity monitoring</h1>
      <Link to="/" className="text-sm text-accent">
        Continue
      </Link>
    </main>
  );
}

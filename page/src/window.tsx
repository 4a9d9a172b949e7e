import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { invoke } from './ipc';
import './theme/style.css';

export function Boot() {
  const [mode, setMode] = useState<string>('…');
  useEffect(() => {
    invoke<string>('run_mode').then(
      (m) => setMode(m),
      (e) => setMode(`error: ${String(e)}`),
    );
  }, []);
  return (
    <main>
      <h1>Velotide</h1>
      <p>
        Run mode: <span id="run-mode">{mode}</span>
      </p>
    </main>
  );
}

const root = document.getElementById('root');
if (root) render(<Boot />, root);

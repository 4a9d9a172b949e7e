import { render } from 'preact';
import { StrictMode } from 'preact/compat';
import { CrashScreen } from './main/recovery';
import { MainScreen } from './main/MainScreen';

export function App() {
  return (
    <StrictMode>
      <CrashScreen>
        <MainScreen />
      </CrashScreen>
    </StrictMode>
  );
}

const root = document.getElementById('root');
if (root) render(<App />, root);

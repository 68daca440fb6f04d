import './styles/base.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { createInstanceRecordsState, InstanceRecordsProvider } from './instanceRecords';
import { AppShell } from './shell/AppShell';

const rootElement = document.getElementById('root');
if (rootElement === null) {
  throw new Error('index.html has no element with id "root"');
}

// Loaded once for the whole session; the screens wait for `loaded` instead of
// the page waiting for the credential store before it shows anything.
const instanceRecords = createInstanceRecordsState();
void instanceRecords.start();

createRoot(rootElement).render(
  <StrictMode>
    <InstanceRecordsProvider value={instanceRecords}>
      <AppShell />
    </InstanceRecordsProvider>
  </StrictMode>,
);

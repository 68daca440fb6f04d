import './styles/base.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { createInstanceRecordsState, InstanceRecordsProvider } from './instanceRecords';
import { AppShell } from './shell/AppShell';
import { takeViewRestartedMark } from './shell/viewRestart';
import { installRuns, listenToInstallEvents } from './wizard/installRuns';
import { localSystemInfo } from './common/systemInfo';
import { followFocusModality } from './common/focusModality';

const rootElement = document.getElementById('root');
if (rootElement === null) {
  throw new Error('index.html has no element with id "root"');
}

// Loaded once for the whole session; the screens wait for `loaded` instead of
// the page waiting for the credential store before it shows anything.
const instanceRecords = createInstanceRecordsState();
void instanceRecords.start();
// Installation runs outlive the wizard that starts them, so their events are
// received for the whole session through one subscription made here.
void listenToInstallEvents(installRuns).catch(() => {});
// Read once; the wizard shows it and takes a local run's target system from it.
void localSystemInfo.load();

followFocusModality();

createRoot(rootElement).render(
  <StrictMode>
    <InstanceRecordsProvider value={instanceRecords}>
      <AppShell viewRestarted={takeViewRestartedMark()} />
    </InstanceRecordsProvider>
  </StrictMode>,
);

import './shell.css';

import { useAppVersion, versionLabel } from './appVersion';

export const PRODUCT_NAME = 'Quorvane Assistant';

/** The frame of the single-page front end: top bar, main area and version footer. */
export function AppShell() {
  const appVersion = useAppVersion();

  return (
    <div className="page" lang="en-US">
      <header className="topbar">
        <div className="brand">
          <img className="brand-icon" src="/favicon.svg" alt="" />
          <span className="brand-name">{PRODUCT_NAME}</span>
        </div>
      </header>

      <main className="content">
        <section className="about-page" aria-labelledby="about-heading">
          <div className="about-panel">
            <div className="about-panel-header">
              <h1 id="about-heading">{PRODUCT_NAME}</h1>
            </div>
            <div className="about-panel-body">
              <p>
                Quorvane Assistant is a local-first control console for Quorvane. It gives you a
                visual workflow for installation, model/channel setup, skills and web tools,
                security checks, and backup/restore.
              </p>
            </div>
          </div>
        </section>
        <footer className="about-global-footer">Version {versionLabel(appVersion)}</footer>
      </main>
    </div>
  );
}

import { useEffect, useRef, useState } from 'react';

import { useTranslate } from '../i18n';
import { probeSkillHub, SKILL_HUB_PAGE_URL } from './hubProbe';

export type SkillHubProbe = (url: string, signal: AbortSignal) => Promise<boolean>;

interface SkillHubPageProps {
  /** The shell's flag: shown until this showing of the frame knows better, kept for the next showing. */
  failed: boolean;
  onFailedChange: (failed: boolean) => void;
  probe?: SkillHubProbe;
}

type Probe = 'pending' | 'answered' | 'failed';

/** The skill hub's public page in a frame, with an overlay and a browser link when it cannot load. */
export function SkillHubPage({ failed, onFailedChange, probe = probeSkillHub }: SkillHubPageProps) {
  const t = useTranslate();
  const [probeState, setProbeState] = useState<Probe>('pending');
  const [frameEvent, setFrameEvent] = useState<'none' | 'load' | 'error'>('none');
  const frame = useRef<HTMLIFrameElement>(null);

  // React wires no onError for frames, so the error event is listened to directly.
  useEffect(() => {
    const element = frame.current;
    const onError = () => setFrameEvent('error');
    element?.addEventListener('error', onError);
    return () => element?.removeEventListener('error', onError);
  }, []);

  useEffect(() => {
    const abort = new AbortController();
    // A probe that fails instead of answering could not reach the hub either.
    const settle = (answered: boolean) => {
      if (!abort.signal.aborted) {
        setProbeState(answered ? 'answered' : 'failed');
      }
    };
    probe(SKILL_HUB_PAGE_URL, abort.signal).then(settle, () => settle(false));
    return () => abort.abort();
  }, [probe]);

  // A load event proves nothing on its own (an error page loads too), so it
  // clears the flag only while the probe has not seen the hub fail.
  let known: boolean | undefined;
  if (probeState === 'failed' || frameEvent === 'error') {
    known = true;
  } else if (probeState === 'answered' || frameEvent === 'load') {
    known = false;
  }

  useEffect(() => {
    if (known !== undefined && known !== failed) {
      onFailedChange(known);
    }
  }, [known, failed, onFailedChange]);

  const showOverlay = known ?? failed;
  return (
    <section className="skills-hub-page" aria-busy={probeState === 'pending'}>
      <div className="skills-hub-embed-wrap">
        <iframe
          className="skills-hub-embed"
          title="Skarvel Skills"
          src={SKILL_HUB_PAGE_URL}
          ref={frame}
          onLoad={() => setFrameEvent('load')}
        />
        {showOverlay && (
          <div className="skills-hub-error" role="alert">
            <p>{t('app.failed_to_load_embedded_skills_page')}</p>
            <a href={SKILL_HUB_PAGE_URL} target="_blank" rel="noreferrer">
              {t('app.open_in_browser')}
            </a>
          </div>
        )}
      </div>
    </section>
  );
}

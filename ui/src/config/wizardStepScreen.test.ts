import { describe, expect, it, vi } from 'vitest';

import type { WizardStepSlotProps } from '../common/wizardStep';
import { createConfigFormsStore } from '../configForms/formsStore';
import { type WizardStepScreenHost, wizardStepScreen } from './wizardStepScreen';

interface FakeScreen {
  host: WizardStepScreenHost<string>;
  dispose: ReturnType<typeof vi.fn<() => void>>;
}

describe('the screen of a wizard step', () => {
  const forms = createConfigFormsStore();
  // Only what the holder reads; the rest of a step's props does not concern it.
  const props = (overrides: Partial<WizardStepSlotProps>): WizardStepSlotProps =>
    ({
      sessionId: 1,
      installType: 'vps',
      remote: { host: 'one.example', username: 'root' },
      setContinueBlocked: vi.fn(),
      configForms: forms,
      ...overrides,
    }) as WizardStepSlotProps;
  const holderOf = () =>
    wizardStepScreen(
      (host: WizardStepScreenHost<string>): FakeScreen => ({ host, dispose: vi.fn<() => void>() }),
      (given) => given.remote?.host ?? 'local',
    );

  it('keeps one screen through re-renderings of an opening, and a late answer reaches the newest target and Continue', () => {
    const screenFor = holderOf();
    const firstBlock = vi.fn();
    const { screen } = screenFor(props({ setContinueBlocked: firstBlock }));
    const newestBlock = vi.fn();
    const again = screenFor(props({ remote: { host: 'two.example', username: 'root' }, setContinueBlocked: newestBlock }));

    expect(again.screen).toBe(screen);
    expect(again.target).toBe('two.example');
    expect(screen.host.target()).toBe('two.example');
    expect(screen.host.forms).toBe(forms);
    screen.host.onBusyChange(true);
    expect(newestBlock).toHaveBeenCalledWith(true);
    expect(firstBlock).not.toHaveBeenCalled();
    expect(screen.dispose).not.toHaveBeenCalled();
  });

  it.each<[string, Partial<WizardStepSlotProps>]>([
    ['a new opening of the wizard', { sessionId: 2 }],
    ['new forms', { configForms: createConfigFormsStore() }],
  ])('starts a new screen for %s and disposes the old one', (_, change) => {
    const screenFor = holderOf();
    const { screen: old } = screenFor(props({}));
    const { screen } = screenFor(props(change));

    expect(screen).not.toBe(old);
    expect(old.dispose).toHaveBeenCalledTimes(1);
    expect(screen.dispose).not.toHaveBeenCalled();
  });
});

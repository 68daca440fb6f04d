// A model provider's sign-in: the gateway's login command (a terminal here,
// or the local browser through an SSH tunnel for a remote host), then its
// auth status asked again until it is verified or the polls run out. One
// sign-in at a time; a stop ends its polling at once and drops its answers.
import { errorText, runCommand, withRemote } from '../../bridge';
import type { StatePart } from '../../common/observable';
import type { ModelForms } from '../../configForms/forms';
import { NO_TEXT, type ShownText } from '../../i18n';
import type { ProviderStatus } from '../../instanceRecords';
import { createPollPause, StopSignal } from '../pollPause';
import { type ModelsTarget, providerView } from './providerView';
import type { ModelsTimings } from './timings';

export type SignInStatus = 'idle' | 'running' | 'success' | 'error';

export interface SignInState {
  status: SignInStatus;
  message: ShownText;
}

export const IDLE_SIGN_IN: SignInState = { status: 'idle', message: NO_TEXT };

const CLI_MISSING: ShownText = { key: 'app.quorvane_cli_is_not_available_please_install_it_first', text: '' };

/** A failure text as it is shown: the command's own text, or the CLI hint when there is none. */
export function failure(text: string): ShownText {
  const trimmed = text.trim();
  return trimmed === '' ? CLI_MISSING : { text: trimmed };
}

const TUNNEL_OPENED = 'Opened local SSH tunnel terminal for OAuth login';
const TERMINAL_OPENED = 'Opened terminal for OAuth login';

function signInWaitingMessage(reply: string): ShownText {
  if (reply.includes(TUNNEL_OPENED)) {
    return { key: 'app.waiting_for_oauth_authorization_in_local_browser', text: '' };
  }
  if (reply.includes(TERMINAL_OPENED)) {
    return { key: 'app.waiting_for_oauth_authorization_in_terminal', text: '' };
  }
  return { key: reply.trim() === '' ? 'OAuth login completed.' : reply, text: '' };
}

export interface ModelSignInContext {
  target(): ModelsTarget;
  /** The model forms shown now. */
  models(): ModelForms;
  disposed(): boolean;
  timings: ModelsTimings;
  /** The provider's status in the forms shown. */
  setScreenStatus(providerId: string, status: ProviderStatus): void;
  /** The provider's status in the record the sign-in started for; nothing in the wizard. */
  setRecordStatus(recordId: string | undefined, providerId: string, status: ProviderStatus): void;
}

export interface ModelSignIn {
  signIn(): Promise<void>;
  /** Ends a running sign-in's polling; its late answers change nothing. */
  stop(): void;
}

export function createModelSignIn(context: ModelSignInContext, state: StatePart<SignInState>): ModelSignIn {
  let run = 0;
  const pause = createPollPause();
  const { timings } = context;

  function stop(): void {
    run += 1;
    pause.stop();
    if (state.get().status === 'running') {
      state.set(IDLE_SIGN_IN);
    }
  }

  async function signIn(): Promise<void> {
    if (context.disposed() || state.get().status === 'running') {
      return;
    }
    const target = context.target();
    const { provider, plan, tunnel } = providerView(context.models(), target);
    if (plan === undefined) {
      return;
    }
    run += 1;
    const current = run;
    const live = () => !context.disposed() && current === run;
    const fail = (message: ShownText) => {
      if (!live()) {
        return;
      }
      state.set({ status: 'error', message });
      context.setScreenStatus(provider.id, 'error');
      context.setRecordStatus(target.recordId, provider.id, 'error');
    };

    state.set({ status: 'running', message: NO_TEXT });
    context.setScreenStatus(provider.id, 'pending');

    let reply: { success: boolean; message: string };
    try {
      reply = await runCommand(
        'run_model_auth_login',
        withRemote(
          {
            providerId: plan.providerId,
            ...(plan.methodId === undefined ? {} : { methodId: plan.methodId }),
            loginMode: plan.loginMode,
            ...(tunnel === undefined ? {} : { remoteTunnelPort: tunnel.callbackPort }),
          },
          target.remote,
        ),
      );
    } catch (error) {
      fail(failure(errorText(error)));
      return;
    }
    if (!live()) {
      return;
    }
    if (reply.success !== true) {
      fail(failure(typeof reply.message === 'string' ? reply.message : ''));
      return;
    }
    state.set({ status: 'running', message: signInWaitingMessage(typeof reply.message === 'string' ? reply.message : '') });

    const limit = tunnel === undefined ? timings.signInMaxPolls : timings.signInMaxPollsTunnel;
    for (let attempt = 0; attempt < limit; attempt += 1) {
      try {
        if (attempt > 0) {
          await pause.wait(timings.signInPollIntervalMs);
        }
        if (!live()) {
          return;
        }
        const status = await runCommand(
          'check_model_auth_status',
          withRemote({ providerId: plan.providerId, expectedAuthMode: plan.expectedAuthMode }, target.remote),
        );
        if (!live()) {
          return;
        }
        if (status.verified === true) {
          state.set({ status: 'success', message: { key: 'app.oauth_login_verified', text: '' } });
          context.setScreenStatus(provider.id, 'success');
          context.setRecordStatus(target.recordId, provider.id, 'success');
          return;
        }
      } catch (error) {
        if (error instanceof StopSignal) {
          return;
        }
        fail(failure(errorText(error)));
        return;
      }
    }
    fail({ key: 'app.oauth_not_completed_yet_please_finish_authorization_and_try_again', text: '' });
  }

  return { signIn, stop };
}

import { useTranslate } from '../i18n';
import type { ConnectionField, WizardInstallType } from './connection';
import type { WizardFields } from './finish';

interface TypeStepProps {
  ids: string;
  fields: WizardFields;
  update<K extends keyof WizardFields>(key: K, value: WizardFields[K]): void;
  keyRevealed: boolean;
  onToggleKey(): void;
  systemInfoLoading: boolean;
  systemInfo: { computerName: string; operatingSystem: string; cpu: string; memory: string; availableStorage: string };
  problemOf(field: ConnectionField): string | undefined;
  touch(field: ConnectionField): void;
}

const TYPE_CARDS: readonly { type: WizardInstallType; icon: string; title: string; text: string }[] = [
  {
    type: 'local',
    icon: '💻',
    title: 'app.local_installation',
    text: 'app.install_directly_on_this_machine_for_development_or_testing',
  },
  {
    type: 'vps',
    icon: '🗄️',
    title: 'app.cloud_server_install',
    text: 'app.connect_to_an_existing_cloud_server_via_ssh_aws_digitalocean_etc',
  },
];

/** Step 1: where to install, with this machine's information or the remote host's connection fields. */
export function TypeStep({ ids, fields, update, keyRevealed, onToggleKey, systemInfoLoading, systemInfo, problemOf, touch }: TypeStepProps) {
  const t = useTranslate();

  const fieldProblem = (field: ConnectionField) => {
    const problem = problemOf(field);
    return problem === undefined ? null : (
      <p className="field-error" id={`${ids}-${field}-error`} role="alert">
        {t(problem)}
      </p>
    );
  };
  const describedBy = (field: ConnectionField) => (problemOf(field) === undefined ? undefined : `${ids}-${field}-error`);

  const usernameField = (
    <div className="wizard-field">
      <label htmlFor={`${ids}-username`}>{t('app.username')}</label>
      <input
        id={`${ids}-username`}
        type="text"
        value={fields.username}
        autoComplete="off"
        spellCheck={false}
        aria-invalid={problemOf('username') !== undefined}
        aria-describedby={describedBy('username')}
        onChange={(event) => update('username', event.target.value)}
        onBlur={() => touch('username')}
      />
      {fieldProblem('username')}
    </div>
  );

  return (
    <div className="type-step">
      <div className="type-cards">
        {TYPE_CARDS.map((card) => (
          <button
            key={card.type}
            type="button"
            className={`type-card${fields.type === card.type ? ' selected' : ''}`}
            aria-pressed={fields.type === card.type}
            onClick={() => update('type', card.type)}
          >
            <span className="type-card-icon" aria-hidden="true">
              {card.icon}
            </span>
            <strong>{t(card.title)}</strong>
            <span className="type-card-text">{t(card.text)}</span>
          </button>
        ))}
      </div>

      {fields.type === 'local' ? (
        <section className="system-info-box" aria-label={t('app.system_info')}>
          <h4>{t('app.system_info')}</h4>
          <dl className="system-info-list">
            {(
              [
                ['app.computer_name', systemInfo.computerName],
                ['app.operating_system', systemInfo.operatingSystem],
                ['app.processor', systemInfo.cpu],
                ['app.memory', systemInfo.memory],
                ['app.available_storage', systemInfo.availableStorage],
              ] as const
            ).map(([label, value]) => (
              <div key={label} className="system-info-row">
                <dt>{t(label)}</dt>
                <dd>{t(value)}</dd>
              </div>
            ))}
          </dl>
          <p className="wizard-note">
            {systemInfoLoading ? t('app.reading_local_system_information') : t('app.this_information_is_detected_from_your_current_device')}
          </p>
        </section>
      ) : (
        <>
          <section className="vps-box" aria-label={t('app.vps_connection_details')}>
            <h4>{t('app.vps_connection_details')}</h4>
            <div className="wizard-row host-row">
              <div className="wizard-field">
                <label htmlFor={`${ids}-host`}>{t('app.ip_address_or_hostname')}</label>
                <input
                  id={`${ids}-host`}
                  type="text"
                  value={fields.host}
                  placeholder="192.168.1.10 / server.example.com"
                  autoComplete="off"
                  spellCheck={false}
                  aria-invalid={problemOf('host') !== undefined}
                  aria-describedby={describedBy('host')}
                  onChange={(event) => update('host', event.target.value)}
                  onBlur={() => touch('host')}
                />
                {fieldProblem('host')}
              </div>
              <div className="wizard-field port-field">
                <label htmlFor={`${ids}-port`}>{t('app.ssh_port')}</label>
                <input
                  id={`${ids}-port`}
                  type="text"
                  inputMode="numeric"
                  value={fields.sshPort}
                  autoComplete="off"
                  aria-invalid={problemOf('sshPort') !== undefined}
                  aria-describedby={describedBy('sshPort')}
                  onChange={(event) => update('sshPort', event.target.value)}
                  onBlur={() => touch('sshPort')}
                />
                {fieldProblem('sshPort')}
              </div>
            </div>
            <label className="wizard-field">
              <span>{t('app.authentication_method')}</span>
              <select
                value={fields.authMethod}
                onChange={(event) => update('authMethod', event.target.value === 'ssh' ? 'ssh' : 'password')}
              >
                <option value="ssh">{t('app.ssh_key')}</option>
                <option value="password">{t('app.password')}</option>
              </select>
            </label>
            {fields.authMethod === 'password' ? (
              <div className="wizard-row">
                {usernameField}
                <label className="wizard-field">
                  <span>{t('app.password')}</span>
                  <input
                    type="password"
                    value={fields.password}
                    placeholder={t('app.enter_password')}
                    autoComplete="new-password"
                    onChange={(event) => update('password', event.target.value)}
                  />
                </label>
              </div>
            ) : (
              <>
                <div className="wizard-row">{usernameField}</div>
                <div className="wizard-field">
                  <label htmlFor={`${ids}-key`}>{t('app.ssh_private_key')}</label>
                  <div className="key-input">
                    <textarea
                      id={`${ids}-key`}
                      rows={4}
                      className={keyRevealed ? undefined : 'masked-textarea'}
                      value={fields.privateKey}
                      placeholder="-----BEGIN RSA PRIVATE KEY-----"
                      autoComplete="off"
                      spellCheck={false}
                      onChange={(event) => update('privateKey', event.target.value)}
                    />
                    <button
                      type="button"
                      className="key-toggle"
                      aria-label={t('app.toggle_key_visibility')}
                      aria-pressed={keyRevealed}
                      onClick={onToggleKey}
                    >
                      ◉
                    </button>
                  </div>
                </div>
              </>
            )}
          </section>
          <p className="wizard-note">
            {fields.authMethod === 'ssh'
              ? t('app.your_ssh_private_key_is_encrypted_and_stored_securely')
              : t('app.use_a_dedicated_low_privilege_account_whenever_possible')}
          </p>
        </>
      )}
    </div>
  );
}

import { useTranslate } from '../i18n';

/** A progress dialog's one action once its action has ended: Return closes it. */
export function ProgressDialogConfirm({ onConfirm }: { onConfirm: () => void }) {
  const t = useTranslate();
  return (
    <div className="instance-dialog-actions">
      <button type="button" className="dialog-primary" autoFocus data-initial-focus onClick={onConfirm}>
        {t('app.confirm')}
      </button>
    </div>
  );
}

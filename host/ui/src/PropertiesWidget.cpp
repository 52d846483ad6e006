/*
 * Keeps an editor in step with one Properties: a labelled control row for each visible parameter
 * and a group box with a nested editor for each child, in the order of the Properties.
 * setProperties may be called repeatedly; it reuses controls and nested editors whose key and type
 * still match, updates only what changed and disposes of the rest. setParamControl and
 * setCustomWidget replace generated parts, and valueChanged reports edits by name, prefixed by
 * child keys.
 */
#include <Tessaryn/Gui/ParamControl.h>
#include <Tessaryn/Gui/PropertiesWidget.h>
#include <Tessaryn/Gui/QtHelpers.h>

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <set>

namespace Tessaryn
{
	namespace
	{
		using QtHelpers::fromUtf8;

		// Children of one name are told apart by their position among those of that name.
		std::string childKey(const std::string& name, int occurrence)
		{
			// Example: the first child named Band is keyed Band, the second Band#2, the third
			// Band#3.
			return occurrence == 0 ? name : name + "#" + std::to_string(occurrence + 1);
		}

		template <typename F>
		void forEachChild(const Properties& p, F f)
		{
			std::map<std::string, int> seen;
			for (const Properties* child : p.subPropertiesList())
				f(*child, childKey(child->name(), seen[child->name()]++));
		}

		void dispose(QObject* object)
		{
			if (!object)
				return;
			// A control's widget lives in our layout, not in the control: it goes too.
			if (auto* control = qobject_cast<ParamControl*>(object))
				dispose(control->widget());
			if (auto* w = qobject_cast<QWidget*>(object))
				w->hide();
			// Later: the object may be the one whose signal is being handled right now.
			object->deleteLater();
		}
	}

	PropertiesWidget::PropertiesWidget(const Properties* properties, QWidget* parent) : QWidget(parent)
	{
		m_layout = new QVBoxLayout(this);
		m_layout->setContentsMargins(0, 0, 0, 0);
		// As tall as its rows; whoever holds the editor decides where spare room goes.
		setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
		setProperties(properties);
	}

	PropertiesWidget::~PropertiesWidget() = default;

	ParamControl* PropertiesWidget::makeControl(const Properties::Param& param)
	{
		ParamControl* inner = createParamControl(param.name, param.type, param.attributes);
		auto* control = new LabeledParamControl(param.name, inner, labelText(param.name, param.attributes));
		// The widget owns the wrapper, which owns the inner control; the label width follows
		// m_rowLabelWidth so rows line up.
		control->setParent(this);
		if (control->label())
			control->label()->setMinimumWidth(m_rowLabelWidth);
		const QString name = fromUtf8(param.name);
		connect(control, &ParamControl::valueChanged, this, [this, name] { emit valueChanged(name); });
		return control;
	}

	void PropertiesWidget::setProperties(const Properties* properties)
	{
		// A copy first: `properties` may be our own.
		Properties copy = properties ? *properties : Properties();
		m_properties = std::move(copy);
		std::set<std::string> names;
		for (const auto& param : m_properties.params())
		{
			names.insert(param.name);
			if (m_customWidgets.count(param.name))
				continue;
			auto it = m_controls.find(param.name);
			ParamControl* control = it != m_controls.end() ? it->second.data() : nullptr;
			const bool custom = m_customControls.count(param.name) > 0;
			// A hidden parameter loses its generated control but stays in m_properties, so
			// retrieveValues still writes its stored value.
			if (!custom && Tessaryn::isHidden(param.attributes))
			{
				if (control)
					dispose(control);
				m_controls.erase(param.name);
				continue;
			}
			// Unknown counts as String, as in createParamControl, so an untyped parameter's line
			// edit is not rebuilt on every call; custom controls are never replaced here.
			if (control && !custom && control->type() != (param.type == PropertiesDetail::Unknown ? PropertiesDetail::String : param.type))
			{
				dispose(control);
				control = nullptr;
			}
			if (!control)
			{
				control = makeControl(param);
				m_controls[param.name] = control;
			}
			// Unchanged values are left alone: the control may be the one emitting right now.
			Properties current;
			// The control's current text is read through a scratch Properties to compare with the
			// new value.
			control->retrieveValue(&current);
			if (current.paramText(param.name) != param.value || control->attributes() != param.attributes)
				control->updateValue(param.value, param.attributes);
			if (auto* labeled = qobject_cast<LabeledParamControl*>(control); labeled && !custom)
				labeled->setLabel(labelText(param.name, param.attributes));
		}
		for (auto it = m_controls.begin(); it != m_controls.end();)
		{
			// Generated controls whose parameter has gone are disposed; custom controls stay and
			// rebuildLayout shows them last.
			if (!names.count(it->first) && !m_customControls.count(it->first))
			{
				dispose(it->second);
				it = m_controls.erase(it);
			}
			else
				++it;
		}

		std::set<std::string> children;
		forEachChild(m_properties, [&](const Properties& child, const std::string& key) {
			children.insert(key);
			if (m_customWidgets.count(key))
				return;
			auto it = m_subWidgets.find(key);
			if (it != m_subWidgets.end() && it->second)
			{
				it->second->setProperties(&child);
				return;
			}
			auto* box = new QGroupBox(labelText(child.name(), child.attributes()), this);
			box->setObjectName(fromUtf8(key));
			auto* boxLayout = new QVBoxLayout(box);
			auto* nested = new PropertiesWidget(&child, box);
			nested->setObjectName(fromUtf8(key) + "_properties");
			boxLayout->addWidget(nested);
			const QString prefix = fromUtf8(key) + "/";
			// Example: an edit of x in the second Band child is reported as Band#2/x.
			connect(nested, &PropertiesWidget::valueChanged, this, [this, prefix](const QString& n) { emit valueChanged(prefix + n); });
			m_subWidgets[key] = nested;
			m_subBoxes[key] = box;
		});
		for (auto it = m_subBoxes.begin(); it != m_subBoxes.end();)
		{
			if (!children.count(it->first))
			{
				// Disposing the box takes its nested editor with it, so both maps drop the key.
				dispose(it->second);
				m_subWidgets.erase(it->first);
				it = m_subBoxes.erase(it);
			}
			else
				++it;
		}
		rebuildLayout();
	}

	void PropertiesWidget::rebuildLayout()
	{
		// Deleting layout items leaves the widgets alive; they are re-added below: parameters
		// first, then children, then custom controls with no parameter.
		while (QLayoutItem* item = m_layout->takeAt(0))
			delete item;
		auto add = [this](QWidget* w) {
			if (!w)
				return;
			if (w->parentWidget() != this)
				w->setParent(this);
			m_layout->addWidget(w);
			w->show();
		};
		for (const auto& param : m_properties.params())
		{
			if (auto it = m_customWidgets.find(param.name); it != m_customWidgets.end())
				add(it->second);
			else if (auto c = m_controls.find(param.name); c != m_controls.end() && c->second)
				add(c->second->widget());
		}
		forEachChild(m_properties, [&](const Properties&, const std::string& key) {
			if (auto it = m_customWidgets.find(key); it != m_customWidgets.end())
				add(it->second);
			else if (auto b = m_subBoxes.find(key); b != m_subBoxes.end())
				add(b->second);
		});
		// Custom controls for entries not (yet) in the properties are shown too, last.
		for (const auto& [name, unused] : m_customControls)
			if (!m_properties.hasParam(name))
				if (auto c = m_controls.find(name); c != m_controls.end() && c->second)
					add(c->second->widget());
	}

	void PropertiesWidget::retrieveValues(Properties* properties) const
	{
		if (!properties)
			return;
		for (const auto& param : m_properties.params())
		{
			// The owner of a custom widget knows its value; a stale copy must not win.
			if (m_customWidgets.count(param.name))
				continue;
			auto it = m_controls.find(param.name);
			if (it != m_controls.end() && it->second)
				it->second->retrieveValue(properties);
			else
			{
				// A parameter without a control, such as a hidden one, is written back from the
				// stored copy.
				properties->setParamText(param.name, param.value, param.type);
				properties->setParamType(param.name, param.type);
				properties->setParamAttributes(param.name, param.attributes);
			}
			// ParamControl::retrieveValue writes no default text, so the stored default is added
			// here whenever the parameter exists.
			if (param.defaultValue && properties->hasParam(param.name))
				properties->setParamDefaultText(param.name, *param.defaultValue);
		}
		for (const auto& [name, unused] : m_customControls)
			if (!m_properties.hasParam(name))
				if (auto it = m_controls.find(name); it != m_controls.end() && it->second)
					it->second->retrieveValue(properties);

		std::map<std::string, int> written;
		forEachChild(m_properties, [&](const Properties& child, const std::string& key) {
			if (m_customWidgets.count(key))
				return;
			// The first child of a name merges into an existing one; later ones are appended.
			Properties* target = written[child.name()]++ == 0 ? properties->subProperties(child.name(), true)
															   : properties->addSubProperties(child.name());
			// With a nested editor the child keeps its stored attributes and takes its values from
			// the editor; otherwise the stored child is copied as is.
			auto sub = m_subWidgets.find(key);
			if (sub != m_subWidgets.end() && sub->second)
			{
				target->setAttributes(child.attributes());
				sub->second->retrieveValues(target);
			}
			else
				target->copyFrom(child);
		});
	}

	Properties PropertiesWidget::properties() const
	{
		// Only name and attributes are set first, so the result holds exactly what retrieveValues
		// writes.
		Properties out(m_properties.name());
		out.setAttributes(m_properties.attributes());
		retrieveValues(&out);
		return out;
	}

	void PropertiesWidget::setCustomWidget(const std::string& name, QWidget* widget)
	{
		auto it = m_customWidgets.find(name);
		// A replaced custom widget is deleted at once; setting the same widget again keeps it.
		if (it != m_customWidgets.end() && it->second && it->second != widget)
			delete it->second.data();
		if (!widget)
		{
			m_customWidgets.erase(name);
			// Rebuilding through setProperties brings back a generated control or nested editor;
			// it copies m_properties first, so passing our own member works.
			setProperties(&m_properties);
			return;
		}
		widget->setParent(this);
		m_customWidgets[name] = widget;
		// A generated control and a child box under the same name give way to the custom widget; a
		// custom control stays registered.
		if (auto c = m_controls.find(name); c != m_controls.end() && !m_customControls.count(name))
		{
			dispose(c->second);
			m_controls.erase(c);
		}
		if (auto b = m_subBoxes.find(name); b != m_subBoxes.end())
		{
			dispose(b->second);
			m_subWidgets.erase(name);
			m_subBoxes.erase(b);
		}
		rebuildLayout();
	}

	void PropertiesWidget::setParamControl(const std::string& name, ParamControl* control)
	{
		// A null control drops the custom entry, so setProperties can generate a default control
		// again.
		if (auto c = m_controls.find(name); c != m_controls.end() && c->second != control)
			dispose(c->second);
		m_controls.erase(name);
		m_customControls.erase(name);
		if (control)
		{
			control->setParent(this);
			m_controls[name] = control;
			m_customControls[name] = true;
			const QString qname = fromUtf8(name);
			connect(control, &ParamControl::valueChanged, this, [this, qname] { emit valueChanged(qname); });
		}
		setProperties(&m_properties);
	}

	ParamControl* PropertiesWidget::paramControl(const std::string& name) const
	{
		auto it = m_controls.find(name);
		// For generated controls this is the LabeledParamControl wrapper, not the inner editor.
		return it == m_controls.end() ? nullptr : it->second.data();
	}

	PropertiesWidget* PropertiesWidget::subPropertiesWidget(const std::string& name) const
	{
		auto it = m_subWidgets.find(name);
		// Looked up by child key, so the second child named Band is Band#2.
		return it == m_subWidgets.end() ? nullptr : it->second.data();
	}
}
